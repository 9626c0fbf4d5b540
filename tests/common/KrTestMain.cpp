// Test entry shared by every test program: each test process gets a home of its own, so no
// test reads or writes the real user's settings, data or registry stand-in, and tests can run
// side by side without seeing each other's files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

std::string g_home;

void removeHome()
{
    if (!g_home.empty() && !std::getenv("KR_KEEP_TEST_HOME")) {
        std::error_code ec;
        std::filesystem::remove_all(g_home, ec);
    }
}

void makeHome()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kr7700-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::exit(2);
    }
    g_home = pattern;
    std::filesystem::create_directories(g_home + "/data");
    std::filesystem::create_directories(g_home + "/config");
    setenv("HOME", g_home.c_str(), 1);
    setenv("XDG_DATA_HOME", (g_home + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (g_home + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (g_home + "/cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", g_home.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("KR7700_SOURCE_DIR", KR7700_SOURCE_DIR, 0);
    setenv("KR7700_BIN_DIR", KR7700_BIN_DIR, 0);
    std::atexit(removeHome);
}

} // namespace

int main(int argc, char** argv)
{
    makeHome();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
