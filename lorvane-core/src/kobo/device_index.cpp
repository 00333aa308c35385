/*
 * Stores the list of device paths as a text file in the data folder and reads it back. Saving
 * fills a temporary file and moves it into place only when it is complete. Loading splits the text
 * into trimmed lines and gives either a list with at least one path or nothing. An empty list that
 * was saved therefore loads like a missing file.
 */
#include "kobo/device_index.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "util/bytes.h"
#include "util/paths.h"
#include "util/text.h"
#include "util/utf8.h"
#include "util/write_all.h"

namespace lorvane {

std::filesystem::path device_index_file()
{
    return app_data_dir() / "kobo_index.txt";
}

void save_device_index(const std::vector<std::string>& paths)
{
    std::string text;
    for (const std::string& path : paths)
        text += path + "\n";

    const std::filesystem::path index = device_index_file();
    std::string temp = index.string() + ".XXXXXX";
    // mkstemp writes the name it chose over the X's, so `temp` is the real file name from here on.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return;
    const bool written = write_all(fd, text.data(), text.size());
    // Closed whether or not the write succeeded, and checked because closing can report a late
    // write error.
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || std::rename(temp.c_str(), index.c_str()) != 0)
        ::unlink(temp.c_str());
}

std::optional<std::vector<std::string>> load_device_index()
{
    auto bytes = read_whole_file(device_index_file());
    if (!bytes)
        return std::nullopt;
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (!is_valid_utf8(text))
        return std::nullopt;
    std::vector<std::string> paths;
    std::size_t start = 0;
    // The final newline yields one more, empty line, which is dropped below; a last line without a
    // newline is still read.
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string line = trim_unicode(text.substr(start, end - start));
        if (!line.empty())
            paths.push_back(std::move(line));
        start = end + 1;
    }
    if (paths.empty())
        return std::nullopt;
    return paths;
}

} // namespace lorvane
