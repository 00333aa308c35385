/*
 * Loads the built library at run time, looks its functions up by name, and hands the version text
 * back to the library's own free function.
 */
#include <cstring>
#include <string>

#include <dlfcn.h>
#include <gtest/gtest.h>

TEST(SharedLibrary, ExportsTheCInterface)
{
    // RTLD_NOW resolves every function at load, so an undefined one fails here and not at its
    // first call.
    void* lib = dlopen(LORVANE_FFI_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto version = reinterpret_cast<char* (*)()>(dlsym(lib, "lorvane_version"));
    auto free_string = reinterpret_cast<void (*)(char*)>(dlsym(lib, "lorvane_free_string"));
    ASSERT_NE(version, nullptr);
    ASSERT_NE(free_string, nullptr);
    char* text = version();
    EXPECT_STREQ(text, R"({"ok":{"version":"0.1.0"}})");
    free_string(text);

    for (const char* name : {"lorvane_books", "lorvane_count_books", "lorvane_book_detail", "lorvane_browse",
                             "lorvane_search", "lorvane_free_bytes"})
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
    dlclose(lib);
}
