// The direction of the source tree's dependencies: the base and the platform never reach into a
// scene folder, and scene folders never reach into each other. The build refuses such an include
// too (each library sees only the headers of what it links); this names the file that does it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

TEST(Layers, DependenciesPointOneWay) {
    struct Rule {
        std::string folder;
        std::set<std::string> mayInclude;
    };
    // The platform is one library in rooms by subsystem; a room may use any other, but a file
    // straight in src/platform/ (outside every room) is in no known folder.
    const std::set<std::string> platform = {"platform/core", "platform/render", "platform/physics",
                                            "platform/net",  "platform/window", "platform/browser"};
    const auto with = [&](std::set<std::string> folders) {
        folders.insert(platform.begin(), platform.end());
        return folders;
    };
    std::vector<Rule> rules = {
        {"play/shapes", with({"play/shapes"})},
        {"app", with({"app"})},
        {"boot", with({"boot", "app"})},
        {"play", with({"play", "play/shapes", "app"})},
        {"member", with({"member", "app"})},
        {"screens", with({"screens", "app"})},
        {"main", with({"main", "boot", "play", "play/shapes", "member", "screens", "app"})},
    };
    for (const std::string& room : platform)
        rules.push_back({room, platform});
    const fs::path src = fs::path(TIDEWELL_SOURCE_DIR) / "src";
    const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)/[^/"]+")re");
    int files = 0;
    for (const auto& file : fs::recursive_directory_iterator(src)) {
        if (!file.is_regular_file()) continue;
        const std::string rel = fs::relative(file.path(), src).generic_string();
        const Rule* rule = nullptr;
        for (const Rule& r : rules) // the longest folder that holds the file
            if (rel.rfind(r.folder + "/", 0) == 0 && (!rule || r.folder.size() > rule->folder.size()))
                rule = &r;
        ASSERT_NE(rule, nullptr) << rel << " is in no known folder";
        ++files;
        std::ifstream in(file.path());
        std::string line;
        for (int n = 1; std::getline(in, line); ++n) {
            std::smatch m;
            if (!std::regex_search(line, m, include)) continue;
            EXPECT_TRUE(rule->mayInclude.count(m[1].str())) << rel << ":" << n << " includes " << m[1] << "/";
        }
    }
    EXPECT_GT(files, 50); // the tree was found
}
