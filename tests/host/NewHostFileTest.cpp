// The one way the program creates host files: what becomes of a file of the same name, of
// a name taken while the new file is written, and of a file that is given up.

#include "host/NewHostFile.h"
#include "support/Bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The names in the directory, sorted.
std::vector<std::string> Names(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct CommitCase {
    const char* what;
    NewHostFile::Existing existing;
    bool existsBefore;   // a file of the name is there before Create
    bool takenMeanwhile; // one is made between Create and Commit
    NewHostFile::CommitResult result;
    bool newContent; // the name holds the new file afterwards
};

class NewHostFileCommit : public ::testing::TestWithParam<CommitCase> {};

TEST_P(NewHostFileCommit, NamesTheFileOnlyAsItsFlagAllows) {
    const CommitCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.File("out.bin");
    const Bytes earlier(7, 0xEE);
    const Bytes written(100000, 0x5A); // more than one stream buffer
    if (c.existsBefore) {
        WriteFileBytes(path, earlier);
    }
    NewHostFile file(c.existing, nullptr);
    ASSERT_TRUE(file.Create(path)) << file.Reason();
    ASSERT_TRUE(file.Write(written.data(), written.size()));
    if (c.takenMeanwhile) {
        WriteFileBytes(path, earlier);
    }
    EXPECT_EQ(file.Commit(), c.result);
    EXPECT_EQ(Names(dir), std::vector<std::string>{"out.bin"}) << "no temporary file is left";
    EXPECT_TRUE(BytesEqual(ReadFileBytes(path), c.newContent ? written : earlier));
    if (c.result == NewHostFile::eReplaceFailed) {
        EXPECT_EQ(file.Reason(), std::string("a file of that name exists"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NewHostFileCommit,
    ::testing::Values(CommitCase{"KeepNew", NewHostFile::eKeepExisting, false, false,
                                 NewHostFile::eCommitted, true},
                      CommitCase{"KeepTakenMeanwhile", NewHostFile::eKeepExisting, false, true,
                                 NewHostFile::eReplaceFailed, false},
                      CommitCase{"ReplaceNew", NewHostFile::eReplaceExisting, false, false,
                                 NewHostFile::eCommitted, true},
                      CommitCase{"ReplaceEarlier", NewHostFile::eReplaceExisting, true, false,
                                 NewHostFile::eCommitted, true}),
    [](const ::testing::TestParamInfo<CommitCase>& param) { return param.param.what; });

TEST(NewHostFile, AFileGivenUpLeavesTheEarlierOneAsItWas) {
    for (const NewHostFile::Existing existing :
         {NewHostFile::eKeepExisting, NewHostFile::eReplaceExisting}) {
        TempDir dir;
        const std::string path = dir.File("out.bin");
        const Bytes earlier(7, 0xEE);
        if (existing == NewHostFile::eReplaceExisting) {
            WriteFileBytes(path, earlier);
        }
        {
            NewHostFile file(existing, nullptr);
            ASSERT_TRUE(file.Create(path));
            ASSERT_TRUE(file.Write("abc", 3));
        } // not committed
        if (existing == NewHostFile::eReplaceExisting) {
            EXPECT_EQ(Names(dir), std::vector<std::string>{"out.bin"});
            EXPECT_TRUE(BytesEqual(ReadFileBytes(path), earlier));
        } else {
            EXPECT_TRUE(Names(dir).empty());
        }
    }
}

TEST(NewHostFile, ANamedFileIsThereAtOnceAndADryRunOnlyListsIt) {
    TempDir dir;
    const std::string path = dir.File("run.undo");
    {
        NewHostFile undo(NewHostFile::eKeepExisting, nullptr);
        RCPtr<HostFile> file;
        ASSERT_TRUE(undo.CreateNamed(path, file));
        ASSERT_TRUE(file);
        // Under its name before anything is written: a run cut off now leaves it there.
        EXPECT_EQ(Names(dir), std::vector<std::string>{"run.undo"});
        EXPECT_TRUE(file->Write(0, "x", 1));
        // A second one of the name is refused.
        RCPtr<HostFile> second;
        EXPECT_FALSE(undo.CreateNamed(path, second));
        EXPECT_FALSE(undo.Reason().empty());
    }
    std::vector<std::string> listed;
    NewHostFile dry(NewHostFile::eKeepExisting, &listed);
    RCPtr<HostFile> none;
    const std::string other = dir.File("dry.undo");
    ASSERT_TRUE(dry.CreateNamed(other, none));
    EXPECT_FALSE(none);
    EXPECT_EQ(listed, std::vector<std::string>{other});
    EXPECT_EQ(Names(dir), std::vector<std::string>{"run.undo"});
    // Where the real run could not make it, neither can the dry run.
    EXPECT_FALSE(dry.CreateNamed(dir.File("missing/dry.undo"), none));
    EXPECT_EQ(listed.size(), 1u);
}

} // namespace
