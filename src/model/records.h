// The records that cross the program: the files of an upload, the deploy
// metadata and a deployed function as the list endpoint reports it. Their
// JSON forms are the field tables next to them (see model/json.h).
#pragma once

#include <cstdint>
#include <string>

#include "base/bytes.h"
#include "model/json.h"

namespace orvex::model {

// One source file of a function.
struct FileItem {
  std::string Name;      // path relative to the function, "/" between elements
  base::Bytes Content;   // the bytes, unchanged
};

// The metadata part of a deploy upload.
struct DeployMetadata {
  std::string EntrypointPath;
  std::string Name;
  bool VerifyJWT = false;
};

inline const JsonField<DeployMetadata> kDeployMetadataFields[] = {
    {"entrypoint_path", &DeployMetadata::EntrypointPath},
    {"name", &DeployMetadata::Name},
    {"verify_jwt", &DeployMetadata::VerifyJWT},
};

// One deployed function as the function list endpoint returns it.
struct Function {
  std::string ID;
  std::string Slug;
  std::string Name;
  std::string Status;
  std::int32_t Version = 0;
  std::int64_t CreatedAt = 0;
  std::int64_t UpdatedAt = 0;
  bool VerifyJWT = false;
  bool ImportMap = false;
  std::string EntrypointPath;
  std::string ImportMapPath;
  std::string EzbrSha256;
};

inline const JsonField<Function> kFunctionFields[] = {
    {"id", &Function::ID},
    {"slug", &Function::Slug},
    {"name", &Function::Name},
    {"status", &Function::Status},
    {"version", &Function::Version},
    {"created_at", &Function::CreatedAt},
    {"updated_at", &Function::UpdatedAt},
    {"verify_jwt", &Function::VerifyJWT},
    {"import_map", &Function::ImportMap},
    {"entrypoint_path", &Function::EntrypointPath},
    {"import_map_path", &Function::ImportMapPath},
    {"ezbr_sha256", &Function::EzbrSha256},
};

// The body of the function list endpoint: a JSON array of Function (null
// is an empty list).
inline base::Result<std::vector<Function>> DecodeFunctions(std::string_view body) {
  return DecodeList<Function>(body, "Function", kFunctionFields);
}

}  // namespace orvex::model
