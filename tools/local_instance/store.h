// The instance's state: deployed functions with their files, and secrets.
// Thread-safe. With a data directory every change is written to disk
// atomically before it is acknowledged, so the state survives restarts;
// without one it lives in memory. The coded forms of the functions' bundles
// are kept beside them, so that a bundle is coded once per deploy.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace orvex::instance {

struct StoredFile {
  std::string name;  // as uploaded, e.g. ../_shared/cors.ts
  std::string content;
};

struct FunctionRecord {
  std::string id;
  std::string slug;
  std::string name;
  std::string status = "ACTIVE";
  int32_t version = 0;
  int64_t created_at = 0;  // milliseconds since the epoch
  int64_t updated_at = 0;
  bool verify_jwt = true;
  bool import_map = false;
  std::string entrypoint_path;
  std::string import_map_path;
  std::string ezbr_sha256;  // digest of the function's bundle
  std::vector<StoredFile> files;
};

// The record as the API shows it (every field but the files).
nlohmann::ordered_json ToJson(const FunctionRecord& function);

// A function's bundle in one content coding, shared with the replies that
// are sending it.
using CodedBody = std::shared_ptr<const std::string>;

struct SecretRecord {
  std::string name;
  std::string digest;      // SHA-256 hex of the value; the value itself is not kept
  std::string updated_at;  // RFC 3339, UTC
};

struct DeployRequest {
  std::string slug;
  std::string name;
  std::string entrypoint_path;
  bool verify_jwt = true;
  std::vector<StoredFile> files;
  std::string bundle_sha256;
};

class Store {
 public:
  // A store kept in `data_dir` (created 0700 when missing, state loaded
  // when present), or in memory when `data_dir` is empty.
  static base::Result<std::unique_ptr<Store>> Open(const std::string& data_dir);

  std::vector<FunctionRecord> Functions() const;  // by slug
  std::optional<FunctionRecord> Find(const std::string& slug) const;
  // Creates or replaces the function; a replacement keeps the id and the
  // creation time and gets the next version.
  base::Result<FunctionRecord> Deploy(DeployRequest request);
  // False when there was no such function.
  base::Result<bool> Delete(const std::string& slug);

  // The kept `coding` ("br" or "gzip") form of the function's bundle, from
  // memory or else from the data directory; null when none is kept.
  CodedBody FindCoded(const std::string& slug, const std::string& coding);
  // Keeps `body`, the `coding` form of `function`'s bundle, in memory and in
  // the data directory until the function is redeployed or deleted, and
  // returns it. A body made from a function that has changed since it was
  // read is returned but not kept. The disk copy is only a cache: when it
  // cannot be written the body is kept in memory alone.
  CodedBody KeepCoded(const FunctionRecord& function, const std::string& coding, std::string body);

  std::vector<SecretRecord> Secrets() const;  // by name
  // Later entries win over earlier ones with the same name.
  base::Result<void> SetSecrets(const std::vector<std::pair<std::string, std::string>>& secrets);
  base::Result<void> DeleteSecrets(const std::vector<std::string>& names);

 private:
  explicit Store(std::string data_dir) : data_dir_(std::move(data_dir)) {}
  base::Result<void> Load();
  // Writes the state to disk; the caller holds mutex_. On failure the
  // caller restores the state it had.
  base::Result<void> Save() const;
  // The data directory's file for a coded form of `function`, or "" when
  // there is none (no data directory, or a name unfit for a file name).
  std::string CodedPath(const FunctionRecord& function, const std::string& coding) const;
  // Forgets the coded forms of `function`; the caller holds mutex_.
  void DropCoded(const FunctionRecord& function);
  // Removes files of coded forms that belong to no current function, left
  // by an interrupted run.
  void SweepCoded() const;

  const std::string data_dir_;
  mutable std::mutex mutex_;
  std::map<std::string, FunctionRecord> functions_;
  std::map<std::string, SecretRecord> secrets_;
  std::map<std::pair<std::string, std::string>, CodedBody> coded_;  // by (slug, coding)
};

}  // namespace orvex::instance
