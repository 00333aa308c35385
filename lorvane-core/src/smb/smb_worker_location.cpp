/*
 * Finds the share worker's executable. An override path, guarded by a mutex, wins when it is set;
 * otherwise the file holding this code yields a list of candidate places, and the first regular
 * file that may be executed is taken. The search runs anew on each call.
 */
#include "smb/smb_worker_location.h"

#include <algorithm>
#include <dlfcn.h>
#include <link.h>
#include <mutex>
#include <unistd.h>

namespace lorvane {

namespace {

std::mutex& override_mutex()
{
    static std::mutex mutex;
    return mutex;
}

// Touch this only with override_mutex() held.
std::filesystem::path& override_path()
{
    static std::filesystem::path path;
    return path;
}

void add_once(std::vector<std::filesystem::path>& list, std::filesystem::path path)
{
    // Normalizing lets two spellings of one place compare equal: /a/bin/../lib/x becomes /a/lib/x.
    // It works on the text alone and follows no links.
    path = path.lexically_normal();
    if (std::find(list.begin(), list.end(), path) == list.end())
        list.push_back(std::move(path));
}

} // namespace

std::filesystem::path core_module_path()
{
    Dl_info info{};
    link_map* module = nullptr;
    // Looks up the object containing this function's address, which is the library when the code
    // is linked into one, not the program that loaded it.
    if (::dladdr1(reinterpret_cast<void*>(&core_module_path), &info, reinterpret_cast<void**>(&module), RTLD_DL_LINKMAP)
            != 0
        && module && module->l_name && module->l_name[0] != '\0') {
        std::error_code error;
        // Resolves symbolic links, so the candidate folders are those beside the real file.
        auto path = std::filesystem::canonical(module->l_name, error);
        if (!error)
            return path;
    }
    // The program itself: its link map entry has no name.
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

std::vector<std::filesystem::path> smb_worker_candidates(const std::filesystem::path& module)
{
    const std::filesystem::path name = LORVANE_SMB_WORKER_NAME;
    std::vector<std::filesystem::path> list;
    // With no module path, the build path is the sole candidate.
    if (!module.empty()) {
        const auto folder = module.parent_path();
        add_once(list, folder / name);
        add_once(list, folder / LORVANE_SMB_WORKER_FROM_BIN / name);
        add_once(list, folder / LORVANE_SMB_WORKER_FROM_LIB / name);
    }
    add_once(list, LORVANE_SMB_WORKER_BUILD_PATH);
    return list;
}

Result<std::filesystem::path, std::string> find_smb_worker()
{
    {
        std::lock_guard lock(override_mutex());
        if (!override_path().empty())
            return override_path();
    }
    const auto candidates = smb_worker_candidates(core_module_path());
    std::string looked;
    for (const auto& candidate : candidates) {
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        looked += (looked.empty() ? "" : ", ") + candidate.string();
    }
    return fail("the share worker " LORVANE_SMB_WORKER_NAME " is missing; looked at " + looked);
}

void use_smb_worker_executable(std::filesystem::path executable)
{
    std::lock_guard lock(override_mutex());
    override_path() = std::move(executable);
}

} // namespace lorvane
