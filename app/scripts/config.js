// Product configuration: brand texts, theme and the built-in templates.
// Fixed at build time; the page only reads it.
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
    {
      id: 'velkora',
      name: 'Velkora',
      subtitle: 'Navy / Pink',
      foreground: '#0F172A',
      background: '#F8FAFC',
      dotStyle: 'rounded',
      cornerStyle: 'extra-rounded',
      cornerDotStyle: 'rounded',
      logo: null,
      logoSize: 0.20,
      filenamePrefix: 'Velkora-QR',
      defaultCompany: '',
      filenameScheme: 'company-branch-city'
    },
    {
      id: 'clean',
      name: 'Clean',
      subtitle: 'Schwarz / Weiß',
      foreground: '#111827',
      background: '#FFFFFF',
      dotStyle: 'rounded',
      cornerStyle: 'extra-rounded',
      cornerDotStyle: 'rounded',
      logo: null,
      logoSize: 0.20,
      filenamePrefix: 'QR',
      defaultCompany: '',
      filenameScheme: 'company-branch-city'
    },
    {
      id: 'custom',
      name: 'Eigene CI',
      subtitle: 'Logo & Farben frei',
      foreground: '#0F172A',
      background: '#FFFFFF',
      dotStyle: 'rounded',
      cornerStyle: 'extra-rounded',
      cornerDotStyle: 'rounded',
      logo: null,
      logoSize: 0.20,
      filenamePrefix: 'QR',
      defaultCompany: '',
      filenameScheme: 'company-branch-city'
    }
  ]
};
