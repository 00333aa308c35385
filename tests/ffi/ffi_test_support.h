#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

// Takes a returned envelope: copies its text, frees it, and gives the text.
std::string take(char* envelope);

// The envelope's text parsed.
nlohmann::json take_json(char* envelope);

// The library-source text of a local library folder.
std::string local_source(const std::filesystem::path& folder);
