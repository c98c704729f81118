// Helpers shared by the window tests (defined in window_smoke_test.cpp).
#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include "commands.h"

// Opens the window on the packaged start page, runs an async script in the
// page once it is ready and returns what the script returned (or the error).
std::pair<std::string, std::string> runInPage(const trazalia::host::HostConfig& config,
                                              trazalia::host::Dialogs* dialogs, const char* script);

// A new empty folder under the system's temporary folder.
std::filesystem::path makeTempDir(const char* prefix);
