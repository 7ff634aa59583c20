/*
 * Finds out what lies at the path before opening it, then reads in chunks up to the limit. File
 * errors come back as a status, not as exceptions, and Explain turns that status into words.
 */
#include "log_file.h"

#include <algorithm>
#include <fstream>
#include <system_error>

namespace session
{
    LogText ReadLog(const std::filesystem::path& file, std::size_t limit)
    {
        namespace fs = std::filesystem;
        LogText         log;
        std::error_code error;
        const auto      status = fs::status(file, error);
        // Tested before the error code, which may be set for a missing file too. The status is
        // still missing, its starting value.
        if (status.type() == fs::file_type::not_found) {
            return log;
        }
        if (error) {
            log.status = LogText::Status::unreadable;
            return log;
        }
        if (fs::is_directory(status)) {
            log.status = LogText::Status::folder;
            return log;
        }
        if (!fs::is_regular_file(status)) {
            log.status = LogText::Status::notAFile;  // opening a pipe could wait for ever
            return log;
        }

        // Set ahead of time, so the early returns below report a failed read; only the end changes
        // it.
        log.status = LogText::Status::unreadable;
        std::ifstream in{ file, std::ios::binary };
        if (!in) {
            return log;
        }
        char chunk[64 * 1024];
        while (log.text.size() < limit) {
            const std::size_t wanted = std::min(sizeof chunk, limit - log.text.size());
            in.read(chunk, static_cast<std::streamsize>(wanted));
            // The last chunk is usually short and fails the stream, so its bytes are kept before
            // the stream is tested.
            log.text.append(chunk, static_cast<std::size_t>(in.gcount()));
            if (!in) {
                break;
            }
        }
        if (in.bad()) {
            return log;
        }
        // A file of exactly the limit's size is not truncated: peek then finds the end.
        log.truncated = log.text.size() == limit && in.peek() != std::ifstream::traits_type::eof();
        log.status = LogText::Status::read;
        return log;
    }

    const char* Explain(LogText::Status status)
    {
        switch (status) {
        case LogText::Status::read:
            return "";
        case LogText::Status::missing:
            return "(no log file)";
        case LogText::Status::folder:
            return "(a folder is where the log file should be: no log to show)";
        case LogText::Status::notAFile:
            return "(the log's path is a device or a pipe, not a file: not read)";
        case LogText::Status::unreadable:
            return "(the log file cannot be read)";
        }
        return "";
    }
}
