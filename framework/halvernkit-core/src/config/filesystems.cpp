/*
 * Builds the disk table. default_disks() lists a private and a public local disk, the s3 disk is
 * filled from the AWS_* keys, and each record from cloud_records adds a cloud disk. Each new disk
 * replaces any disk of the same name. FILESYSTEM_DISK sets the default name unless a cloud record
 * marks itself default.
 */
#include <halvern/config/filesystems.hpp>

#include <halvern/config/cloud_records.hpp>

namespace halvern::config::filesystems {
namespace {

S3Disk s3_from_env(env::Reading& env) {
    S3Disk s3(env::read_text(env, "AWS_BUCKET").value_or(""),
              env::read_text(env, "AWS_DEFAULT_REGION").value_or("us-east-1"));
    s3.endpoint = env::read_text(env, "AWS_ENDPOINT");
    s3.url = env::read_text(env, "AWS_URL");
    s3.use_path_style_endpoint = env::read_bool(env, "AWS_USE_PATH_STYLE_ENDPOINT").value_or(false);
    s3.credentials = AwsCredentials::from_env(env);
    return s3;
}

}  // namespace

std::map<std::string, Disk, std::less<>> Filesystems::default_disks() {
    return {
        {"local", {LocalDisk("storage/app/private").with_url("/storage/private/local")}},
        {"public", {LocalDisk("storage/app/public").with_url("/storage").made_public()}},
    };
}

Filesystems& Filesystems::disk(std::string_view name, Disk settings) & {
    disks.insert_or_assign(std::string(name), std::move(settings));
    return *this;
}

Filesystems Filesystems::from_env(env::Reading& env) {
    Filesystems filesystems;
    if (auto v = env::read_text(env, "FILESYSTEM_DISK")) filesystems.default_ = std::move(*v);
    // The s3 disk is set even when no AWS key is present.
    filesystems.disk("s3", {s3_from_env(env)});
    auto records = cloud_records::read_disks(env);
    // Without records, the result has only the s3 disk added.
    if (!records) return filesystems;
    for (cloud_records::CloudDisk& record : *records) {
        // a record marked default beats FILESYSTEM_DISK, and the last marked record wins
        if (record.is_default) filesystems.default_ = record.disk;
        CloudDiskSettings settings(std::move(record.bucket), std::move(record.endpoint),
                                   std::move(record.access_key_id), std::move(record.access_key_secret));
        if (record.region) settings.region = std::move(*record.region);
        // An empty url is ignored, leaving the settings' own url.
        if (record.url && !record.url->empty()) settings.url = std::move(*record.url);
        filesystems.disk(record.disk, {std::move(settings)});
    }
    return filesystems;
}

}  // namespace halvern::config::filesystems
