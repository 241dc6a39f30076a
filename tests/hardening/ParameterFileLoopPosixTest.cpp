// Parameter files that name themselves (or each other) more than once: each level used
// to open every named file again, so two "@" lines per file made the stream grow
// exponentially and the run never ended. A file that is being read is not opened again;
// the stream ends, and the command line goes on after the file.

#include "app/Options.h"
#include "common/RCPtr.h"
#include "support/Bytes.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr unsigned kSecondsAllowed = 20;

struct LoopCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files; // name, contents
    std::vector<std::string> expected; // the texts of the stream; empty: any ending in "end"
};

void PrintTo(const LoopCase& c, std::ostream* out) {
    *out << c.name;
}

// Files f0 to f19 each naming the next one twice: a million files to open, without any
// file naming itself.
LoopCase Doubling() {
    LoopCase c{"DistinctFilesDoublingEachLevel", {}, {}};
    c.files.push_back({"params", "@f0\n"});
    for (int i = 0; i < 20; i++) {
        const std::string next = "@f" + std::to_string(i + 1) + "\n";
        c.files.push_back({"f" + std::to_string(i), next + next});
    }
    c.files.push_back({"f20", "x\n"});
    return c;
}

std::vector<LoopCase> Cases() {
    return {
        Doubling(),
        {"SelfTwice", {{"params", "-l\n@params\n@params\n"}}, {"-l", "end"}},
        // Found by the option-stream fuzz target.
        {"TwoFilesNamingEachOther",
         {{"params", "-L\n@other\n@missing\n@\nlast\n@other\n"}, {"other", "-l\n@params\n"}},
         {"-L", "-l", "last", "-l", "end"}},
    };
}

class HardeningParameterFileLoop : public ::testing::TestWithParam<LoopCase> {};

TEST_P(HardeningParameterFileLoop, StreamEnds) {
    const LoopCase& c = GetParam();
    TempDir dir;
    for (const auto& file : c.files) {
        WriteFileBytes(dir.File(file.first), Bytes(file.second.begin(), file.second.end()));
    }
    const std::string at = "@" + dir.File("params");
    std::fflush(stdout);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The stream runs in a child process so that a stream without end fails the test
        // instead of hanging it.
        alarm(kSecondsAllowed);
        if (chdir(dir.Path().c_str()) != 0) {
            _exit(3);
        }
        std::freopen("/dev/null", "w", stdout);
        std::string atText = at;
        char prog[] = "vuverorov";
        char end[] = "end";
        char* argv[] = {prog, &atText[0], end, nullptr};
        RCPtr<MyOpts> opts(new MyOpts(3, argv, true));
        std::vector<std::string> delivered;
        while (const char* text = opts->GetNextOption()) {
            delivered.push_back(text);
        }
        const bool ok = c.expected.empty() ? !delivered.empty() && delivered.back() == "end"
                                           : delivered == c.expected;
        _exit(ok ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFSIGNALED(status)) {
        ADD_FAILURE() << "the option stream did not end within " << kSecondsAllowed << " s (signal "
                      << WTERMSIG(status) << ")";
    } else {
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the stream delivered other texts";
    }
}

INSTANTIATE_TEST_SUITE_P(Hardening, HardeningParameterFileLoop, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<LoopCase>& p) {
                             return std::string(p.param.name);
                         });

} // namespace
