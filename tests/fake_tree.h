// A folder of a test's own under /tmp, for files in the form the kernel shows them
// (/proc/meminfo, /proc/self/cgroup, cgroup file systems), removed after the test.  Linux only.
#ifndef DP_TESTS_FAKE_TREE_H
#define DP_TESTS_FAKE_TREE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/stat.h>

class FakeTree : public testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/dp_tree_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root_ = dir;
    }
    void TearDown() override { std::system(("rm -rf '" + root_ + "'").c_str()); }
    // Writes `text` to root_ + path, making the folders on the way.
    void file(const std::string &path, const std::string &text) {
        for (size_t i = 1; i < path.size(); ++i)
            if (path[i] == '/') mkdir((root_ + path.substr(0, i)).c_str(), 0700);
        std::ofstream(root_ + path) << text;
    }
    std::string at(const std::string &path) const { return root_ + path; }
    std::string root_;
};

#endif
