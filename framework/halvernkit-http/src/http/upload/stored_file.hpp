#pragma once

#include "http/upload/multipart_reader.hpp"

#include <halvern/http/upload.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace halvern::http::upload::detail {

/// How many leading bytes of a file its type is recognised from.
inline constexpr std::size_t kDetectionBytes = 8192;

/// Streams the current part of `reader`, starting with its `first` chunk, into a new temporary
/// file in `directory` (the system's when empty), named "halvern-upload-" and six random letters
/// and digits, created exclusively. Fails with 500 "can't store the upload: {}" when the file
/// can't be made, with the I/O error when writing fails, and with the reader's errors; the file
/// is removed on every failure, and also when the task is dropped. Suspends.
[[nodiscard]] task::Task<Result<File>> store_upload(MultipartReader& reader, std::string_view first, std::string name,
                                                    std::optional<std::string> content_type,
                                                    std::filesystem::path directory);

/// The type recognised from the content's leading bytes by their signature (libmagic), none
/// when nothing matched. Blocking: loads the signature table on first use in a thread.
[[nodiscard]] std::optional<UploadedFile::Detected> detect(std::string_view head);

}  // namespace halvern::http::upload::detail
