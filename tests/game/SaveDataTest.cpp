// "save.dat" in the test's own folder.
#include "SaveData.h"

#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace game;
namespace fs = std::filesystem;

namespace {

// Checks how the stage records travel between "save.dat" and memory. A test writes raw bytes or
// starts without a file, calls loadSaveData to fill saveRecords, then calls saveResult and
// compares both the array and the file byte for byte. The file holds five records of 8 bytes, 40
// in all, with stage n at offset (n - 1) * 8. saveRecords and saveLoaded are globals that outlive
// a test, so SetUp resets them.
class SaveDataTest : public kovra_test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        for (SaveRecord& record : saveRecords) record = SaveRecord{};
        saveLoaded = false;
    }
    static void Write(const std::string& bytes) { std::ofstream("save.dat", std::ios::binary) << bytes; }
    static std::string Saved() { return kovra_test::ReadFileBytes("save.dat"); }
    // The 8 bytes of a record.
    static std::string Record(uint32_t steps, uint8_t flag, const char* reserved = "\0\0\0") {
        std::string r;
        // Lowest byte first, whatever the host's byte order: 300 (0x012C) becomes 2C 01 00 00.
        for (int b = 0; b < 4; ++b) r += static_cast<char>(steps >> (8 * b));
        r += static_cast<char>(flag);
        // The explicit length matters: without it, append would stop at the first zero byte and
        // the record would be short.
        r.append(reserved, 3);
        return r;
    }
};

TEST_F(SaveDataTest, AMissingFileIsCreatedAsFortyZeroBytes) {
    loadSaveData();
    EXPECT_TRUE(saveLoaded);
    EXPECT_EQ(Saved(), std::string(40, '\0'));
    for (const SaveRecord& record : saveRecords) EXPECT_EQ(record.bestSteps, 0);
}

TEST_F(SaveDataTest, WholeRecordsAreReadAndTheRestStaysZero) {
    const std::string full = Record(57, 1) + Record(300, 0, "abc") + Record(999, 7) + Record(5, 0) + Record(1, 1);
    struct Case {
        size_t bytes;
        int records;
    } cases[] = {{0, 0}, {13, 1}, {16, 2}, {40, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        // Values no case expects, so a record that the load leaves untouched shows up.
        for (SaveRecord& record : saveRecords) record = SaveRecord{3, 1, {}};
        Write(full.substr(0, c.bytes));
        loadSaveData();
        const int steps[] = {57, 300, 999, 5, 1};
        // 13 bytes are one whole record and 5 bytes of the next. Those 5 include the second step
        // count, yet it must read as 0.
        for (int i = 0; i < 5; ++i) EXPECT_EQ(saveRecords[i].bestSteps, i < c.records ? steps[i] : 0) << i;
        // The third record's flag byte is 7 in the file: any nonzero value comes out as 1.
        EXPECT_EQ(saveRecords[2].victimFound, c.records > 2 ? 1 : 0);
        // A file that could be read is not rewritten.
        EXPECT_EQ(Saved(), full.substr(0, c.bytes));
    }
    // Bytes after the 40th are ignored; reserved bytes are kept and written back.
    Write(full + "trailing");
    loadSaveData();
    EXPECT_EQ(saveRecords[4].bestSteps, 1);
    // Equal to the best count, so no record improves, but the whole file is still written: the
    // trailing text goes, flag 7 becomes 1 and "abc" stays.
    saveResult(1, 57, false);
    EXPECT_EQ(Saved(), full.substr(0, 16) + Record(999, 1) + full.substr(24));
}

TEST_F(SaveDataTest, CountsTheGameCannotHaveWrittenReadAsNotCleared) {
    // One count below the range, one just above it, and the largest that is valid.
    Write(Record(static_cast<uint32_t>(-12), 0) + Record(1000, 0) + Record(999, 0));
    loadSaveData();
    EXPECT_EQ(saveRecords[0].bestSteps, 0);
    EXPECT_EQ(saveRecords[1].bestSteps, 0);
    EXPECT_EQ(saveRecords[2].bestSteps, 999);
    // So a clear of such a stage is recorded.
    saveResult(1, 80, false);
    // Had -12 been kept as the best, 80 could never beat it.
    EXPECT_EQ(saveRecords[0].bestSteps, 80);
}

TEST_F(SaveDataTest, TheBestCountIsTheSmallestAndTheVictimFlagSticks) {
    loadSaveData();
    // In order: a first clear with the victim, a worse one, a tie and a better one, the last three
    // without the victim. The flag must stay 1 throughout.
    for (auto [steps, victim, best] : {std::tuple{57, true, 57}, {80, false, 57}, {57, false, 57}, {40, false, 40}}) {
        saveResult(3, steps, victim);
        const std::string bytes = Saved();
        ASSERT_EQ(bytes.size(), 40u);
        EXPECT_EQ(bytes.substr(16, 8), Record(static_cast<uint32_t>(best), 1)) << steps;
        EXPECT_EQ(bytes.substr(0, 16) + bytes.substr(24), std::string(32, '\0'));
    }
    // Stages run from 1 to 5, so 0 and 6 fall just outside and must leave the stored record alone.
    saveResult(0, 10, true);
    saveResult(6, 10, true);
    EXPECT_EQ(Saved().substr(16, 8), Record(40, 1));
    EXPECT_FALSE(fs::exists("save.dat.tmp"));
}

TEST_F(SaveDataTest, AFailedWriteKeepsTheFileAndChangesMemoryOnly) {
    Write(Record(57, 0) + std::string(32, '\0'));
    loadSaveData();
    // The temporary file cannot be made (a folder stands in its place).
    fs::create_directory("save.dat.tmp");
    saveResult(1, 20, true);
    EXPECT_EQ(saveRecords[0].bestSteps, 20);
    EXPECT_EQ(saveRecords[0].victimFound, 1);
    EXPECT_EQ(Saved(), Record(57, 0) + std::string(32, '\0'));
}

TEST_F(SaveDataTest, AFileThatExistsButCannotBeReadIsLeftAlone) {
    // A folder named "save.dat": there are records to lose, so nothing is created or replaced.
    fs::create_directory("save.dat");
    // The file inside shows later whether the folder was emptied or replaced.
    std::ofstream("save.dat/keep") << "x";
    loadSaveData();
    EXPECT_TRUE(saveLoaded);
    EXPECT_TRUE(fs::is_directory("save.dat"));
    saveResult(2, 30, false);
    EXPECT_EQ(saveRecords[1].bestSteps, 30);
    EXPECT_TRUE(fs::exists("save.dat/keep"));
    EXPECT_FALSE(fs::exists("save.dat.tmp"));
}

// Runs `body` in a child process as a user the file modes hold for: root ignores them, so a
// root test drops to "nobody", giving it the test's folder first. The child's answer is what
// went wrong, empty when nothing did; "skip: ..." when it could not drop.
template <class Body>
std::string RunAsPlainUser(Body body) {
    // The child works on a copy of the memory, so neither its globals nor its failed expectations
    // reach the parent. Its answer has to come back as text through this pipe.
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return std::string("pipe: ") + std::strerror(errno);
    pid_t child = fork();
    if (child < 0) return std::string("fork: ") + std::strerror(errno);
    if (child == 0) {
        close(pipeFds[0]);
        std::string answer;
        if (geteuid() == 0) {
            const passwd* nobody = getpwnam("nobody");
            uid_t uid = nobody ? nobody->pw_uid : 65534;
            gid_t gid = nobody ? nobody->pw_gid : 65534;
            // The order is needed: chown, setgroups and setgid take root's rights, which setuid
            // gives up. The chain stops at the first failure, so errno belongs to that call.
            if (chown(".", uid, gid) != 0 || setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
                answer = std::string("skip: cannot run as a user other than root: ") + std::strerror(errno);
        }
        if (answer.empty()) answer = body();
        ssize_t written = write(pipeFds[1], answer.data(), answer.size());
        // _exit leaves without running the exit handlers or flushing the stdio buffers copied from
        // the parent, so test output is not printed twice.
        _exit(written == static_cast<ssize_t>(answer.size()) ? 0 : 1);
    }
    // While the parent holds a write end open, read never reports the end of the data and the loop
    // below would hang.
    close(pipeFds[1]);
    std::string answer;
    char buffer[256];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    // Waiting comes after reading, since a child blocked on a full pipe would never exit.
    waitpid(child, &status, 0);
    // Without this, a child that crashed before answering would look like a success, because an
    // empty answer means that nothing went wrong.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) answer += " (the child ended abnormally)";
    return answer;
}

TEST_F(SaveDataTest, AReadOnlyFileIsNotReplaced) {
    // Failures are returned as text rather than expected here, since the child's test results are
    // lost.
    std::string answer = RunAsPlainUser([] {
        const std::string kept = Record(57, 0) + std::string(32, '\0');
        Write(kept);
        loadSaveData();
        if (chmod("save.dat", 0444) != 0) return std::string("chmod: ") + std::strerror(errno);
        // Renaming a new file over this one needs write permission on the folder only, so mode
        // 0444 alone would not prevent a replacement.
        saveResult(1, 20, true);
        if (saveRecords[0].bestSteps != 20 || saveRecords[0].victimFound != 1) return std::string("memory lost the clear");
        if (Saved() != kept) return std::string("the read-only file was rewritten");
        // The mode is checked as well as the bytes: a new file put in its place could have the
        // same content but different permissions.
        struct stat st {};
        if (stat("save.dat", &st) != 0 || (st.st_mode & 0777) != 0444) return std::string("the read-only file was replaced");
        if (fs::exists("save.dat.tmp")) return std::string("a temporary file was left");
        // Writable again, the same clear is written: the child could write all along.
        if (chmod("save.dat", 0644) != 0) return std::string("chmod: ") + std::strerror(errno);
        // Memory already holds 20 steps and the flag, so this also shows that a result which
        // improves nothing still reaches the file.
        saveResult(1, 20, true);
        if (Saved() != Record(20, 1) + std::string(32, '\0')) return std::string("the writable file was not rewritten");
        return std::string();
    });
    // Only a failure to drop root's rights skips the test; any other text fails it below.
    if (answer.rfind("skip: ", 0) == 0) GTEST_SKIP() << answer;
    EXPECT_EQ(answer, "");
}

}  // namespace
