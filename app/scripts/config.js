// Product configuration: brand texts, theme and the built-in templates.
// Fixed at build time; the page only reads it.
(function () {
  'use strict';

  // The built-in templates differ in names, colours and prefix; shapes, logo and scheme are alike.
  function builtin(id, name, subtitle, foreground, background, filenamePrefix) {
    return { id, name, subtitle, foreground, background, dotStyle: 'rounded', cornerStyle: 'extra-rounded',
      cornerDotStyle: 'rounded', logo: null, logoSize: 0.20, filenamePrefix, defaultCompany: '',
      filenameScheme: 'company-branch-city' };
  }

  window.QR_APP_CONFIG = {
    version: '0.1.3 Desktop',
    storageNamespace: 'velkoraQR.desktop.v010',
    defaultPreset: 'velkora',
    features: {
      visibilityManagement: true,
      customPresets: true
    },
    product: {
      name: 'Velkora QR',
      brand: 'Velkora',
      label: 'QR Generator',
      mark: 'VK',
      eyebrow: 'VELKORA QR',
      heroTitle: 'Schöne QR-Codes.<br>In deiner eigenen CI.',
      heroText: 'Statische QR-Codes für Links, Kontakte, WLAN und mehr – einzeln oder gesammelt per Excel/CSV.',
      heroChip: 'Privacy First · Made in Europe',
      privacyHeadline: 'Deine Daten bleiben auf deinem Gerät',
      privacyCopy: 'QR-Inhalte, Logos und Tabellen werden lokal in der App verarbeitet. Keine Scan-Weiterleitung und kein Upload deiner QR-Daten.',
      footerBrand: 'velkora.eu · Made in Europe',
      theme: {
        dark: '#0F172A',
        mid: '#64748B',
        accent: '#FC2667',
        onAccent: '#FFFFFF',
        pageBg: '#F8FAFC'
      }
    },
    presets: [
      builtin('velkora', 'Velkora', 'Navy / Pink', '#0F172A', '#F8FAFC', 'Velkora-QR'),
      builtin('clean', 'Clean', 'Schwarz / Weiß', '#111827', '#FFFFFF', 'QR'),
      builtin('custom', 'Eigene CI', 'Logo & Farben frei', '#0F172A', '#FFFFFF', 'QR')
    ]
  };
})();
