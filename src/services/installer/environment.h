#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/installer_launch.h"
#include "services/installer/cancel.h"
#include "services/installer/download.h"
#include "services/installer/http.h"

namespace tarnwick::services {

// Whether the downloaded Laragon installer may run.
using SignatureCheck = std::function<bool(const std::filesystem::path& file)>;
// Starts the downloaded installer and waits for its exit code, as platform::run_installer.
using InstallerRun = std::function<std::expected<int, platform::InstallerRunFailure>(
    const std::filesystem::path& file)>;
// Downloads one file as download_file does.
using DownloadService = std::function<std::expected<void, std::string>(
    const std::string& component, const std::string& url, const std::filesystem::path& destination,
    const EventSink& emit, const CancelCheck& cancelled, HttpLimits limits)>;

// What the install checks, runs and downloads with, how it learns of a cancel and where its
// events go. The command hands in the platform's signature check and installer launch, the HTTPS
// download, the flag `cancel_install` sets and the program's windows; tests hand in their own.
struct InstallerEnvironment {
    SignatureCheck verify_signature;
    InstallerRun run_installer;
    DownloadService download;
    CancelCheck cancelled;
    // "install-status" and "install-progress" go here.
    EventSink emit;
};

}  // namespace tarnwick::services
