// The file facility ("fs") and the resource table behind its open files ("resources").
// Every command that takes a path passes the file scope first.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "core/facility.h"
#include "core/file_scope.h"
#include "core/platform.h"

namespace velkora {

// Files opened by `plugin:fs|open`, addressed by resource id until `plugin:resources|close`.
class ResourceTable {
 public:
  std::uint32_t add(std::shared_ptr<WritableFile> file);
  std::shared_ptr<WritableFile> find(std::uint32_t rid) const;
  bool close(std::uint32_t rid);

 private:
  mutable std::mutex mutex_;
  std::uint32_t next_ = 1;
  std::map<std::uint32_t, std::shared_ptr<WritableFile>> files_;
};

// write_file (a whole file in one call), open and write (a file in pieces).
class FileFacility final : public Facility {
 public:
  FileFacility(const FileScope& scope, ResourceTable& resources) : scope_(scope), resources_(resources) {}
  bool offers(std::string_view command) const override;
  void handle(std::string_view command, CallArgs args, Responder reply) override;

 private:
  const FileScope& scope_;
  ResourceTable& resources_;
};

// close, for the resources that the other facilities opened.
class ResourcesFacility final : public Facility {
 public:
  explicit ResourcesFacility(ResourceTable& resources) : resources_(resources) {}
  bool offers(std::string_view command) const override { return command == "close"; }
  void handle(std::string_view command, CallArgs args, Responder reply) override;

 private:
  ResourceTable& resources_;
};

// "failed to open file at path: {} with error: {}" and its twin for writing.
std::string open_failed(std::string_view path, std::string_view error);
std::string write_failed(std::string_view path, std::string_view error);

}  // namespace velkora
