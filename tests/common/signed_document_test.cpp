#include "signed_document.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

#include <atomic>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "atomic_file.h"
#include "digest.h"
#include "seen_serials.h"
#include "signed_fetch.h"
#include "temp_dir.h"
#include "test_server.h"
#ifndef _WIN32
#include "allocation_meter.h"
#endif

using namespace vorlek;
using vorlek::test::TempDir;

namespace {

const int64_t kNow = 1797375585;  // 2026-12-15T22:59:45Z
const std::string kDoc = "<downs><d name=\"A\" url=\"http://127.0.0.1/a\"/></downs>";

const KeyPair& Publisher() {
    static const KeyPair key = GenerateKeyPair();
    return key;
}

// What an accepted down.xml of `serial` leaves to be kept.
SignatureFields DownXmlFields(uint64_t serial) {
    SignatureFields f;
    f.document = "down.xml";
    f.serial = serial;
    f.sha256 = Sha256Hex(std::to_string(serial));
    return f;
}

std::string Signed(const std::string& name = "down.xml", uint64_t serial = 100,
                   int64_t expires = kNow + 3600, const std::string& bytes = kDoc) {
    return MakeSignatureFile(name, bytes, serial, expires, Publisher().privateKey);
}

// Replaces the first `from` in the text.
std::string Swap(std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
}

}  // namespace

// Every hostile signature file or document is refused, each for its own reason.
TEST(SignedDocument, HostileSignaturesAndDocumentsAreRefused) {
    const std::string good = Signed();
    const std::string goodLines = good.substr(0, good.find("signature="));
    const std::string goodSignature = good.substr(good.find("signature="));
    std::string changedByte = kDoc;
    changedByte[20] ^= 0x01;
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::string> sig;
        // Written SeenSerial{...} in each case: from a bare {...}, GCC 12 at -O3 (the Windows
        // build) takes the record's digest for uninitialized when it destroys the table.
        SeenSerial seen;
        Refusal expected;
        std::string publicKey = Publisher().publicKey;
    } cases[] = {
        {"the good one", kDoc, good, SeenSerial{}, Refusal::None},
        {"a changed byte in the document", changedByte, good, SeenSerial{}, Refusal::BadSignature},
        {"signed by another key", kDoc,
         MakeSignatureFile("down.xml", kDoc, 100, kNow + 3600, GenerateKeyPair().privateKey),
         SeenSerial{}, Refusal::BadSignature},
        {"no signature file", kDoc, std::nullopt, SeenSerial{}, Refusal::Missing},
        {"an empty signature file", kDoc, std::string(), SeenSerial{}, Refusal::Malformed},
        {"truncated", kDoc, good.substr(0, good.size() - 10), SeenSerial{}, Refusal::Malformed},
        {"without its last line feed", kDoc, good.substr(0, good.size() - 1), SeenSerial{},
         Refusal::Malformed},
        {"oversized", kDoc, good + std::string(kMaxSignatureFileBytes, '#'), SeenSerial{},
         Refusal::Malformed},
        {"carriage returns", kDoc, Swap(good, "\n", "\r\n"), SeenSerial{}, Refusal::Malformed},
        {"a NUL in the serial", kDoc, Swap(good, "serial=100", std::string("serial=10\0", 10)),
         SeenSerial{}, Refusal::Malformed},
        {"a second document line", kDoc, Swap(good, "serial=", "document=update.xml\nserial="),
         SeenSerial{}, Refusal::Malformed},
        {"a line after the signature", kDoc, good + "serial=999\n", SeenSerial{},
         Refusal::Malformed},
        {"a blank inside the signature", kDoc, Swap(good, "signature=", "signature= "),
         SeenSerial{}, Refusal::Malformed},
        {"a serial raised without signing", kDoc, Swap(good, "serial=100", "serial=101"),
         SeenSerial{}, Refusal::BadSignature},
        {"a serial that overflows", kDoc, Swap(good, "serial=100", "serial=18446744073709551616"),
         SeenSerial{}, Refusal::Malformed},
        {"a serial with a leading zero", kDoc, Swap(good, "serial=100", "serial=0100"),
         SeenSerial{}, Refusal::Malformed},
        {"an expiry moved without signing", kDoc, Swap(good, "expires=2026", "expires=2099"),
         SeenSerial{}, Refusal::BadSignature},
        {"an impossible date", kDoc, Swap(good, "-12-15T", "-02-30T"), SeenSerial{},
         Refusal::Malformed},
        {"a signature of update.xml presented for down.xml", kDoc, Signed("update.xml"),
         SeenSerial{}, Refusal::OtherDocument},
        {"expired", kDoc, Signed("down.xml", 100, kNow - 1), SeenSerial{}, Refusal::Expired},
        {"expiring as it is checked", kDoc, Signed("down.xml", 100, kNow), SeenSerial{},
         Refusal::Expired},
        {"a lower serial than one seen", kDoc, good, SeenSerial{true, 101, Sha256Hex("newer")},
         Refusal::Replayed},
        {"the same serial with other bytes", kDoc, good, SeenSerial{true, 100, Sha256Hex("other")},
         Refusal::Replayed},
        {"the same serial and bytes (a restart)", kDoc, good,
         SeenSerial{true, 100, Sha256Hex(kDoc)}, Refusal::None},
        {"a higher serial", kDoc, good, SeenSerial{true, 99, Sha256Hex("older")}, Refusal::None},
        {"a key that is not one", kDoc, good, SeenSerial{}, Refusal::NoKey, "not a key"},
        {"a key with a hidden character", kDoc, good, SeenSerial{}, Refusal::NoKey,
         Publisher().publicKey + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SignatureCheck check =
            CheckSignedDocument("down.xml", c.bytes, c.sig, c.publicKey, kNow, c.seen);
        EXPECT_EQ(check.refusal, c.expected) << check.detail;
        EXPECT_EQ(check.reason.empty(), c.expected == Refusal::None) << check.reason;
    }
    // The user reads both dates: a wrong clock shows as what it is.
    const SignatureCheck expired = CheckSignedDocument(
        "down.xml", kDoc, Signed("down.xml", 1, kNow - 86400), Publisher().publicKey, kNow, {});
    EXPECT_NE(expired.reason.find("2026-12-14 22:59:45 UTC"), std::string::npos) << expired.reason;
    EXPECT_NE(expired.reason.find("2026-12-15 22:59:45 UTC"), std::string::npos) << expired.reason;
}

TEST(SignedDocument, UtcStampsRoundTripAndRejectWhatIsNoTime) {
    for (int64_t t : {int64_t{0}, int64_t{951782400} /* 2000-02-29 */, kNow,
                      int64_t{253402300799} /* 9999-12-31T23:59:59Z */}) {
        int64_t back = -1;
        EXPECT_TRUE(ParseUtcStamp(UtcStamp(t), back)) << UtcStamp(t);
        EXPECT_EQ(back, t);
    }
    int64_t ignored = 0;
    for (const char* bad : {"2026-12-15T22:59:45", "2026-12-15 22:59:45Z", "2026-13-01T00:00:00Z",
                            "2027-02-29T00:00:00Z", "1969-12-31T23:59:59Z", "2026-12-15T24:00:00Z",
                            "+026-12-15T22:59:45Z", ""})
        EXPECT_FALSE(ParseUtcStamp(bad, ignored)) << bad;
    EXPECT_EQ(UtcStamp(kNow), "2026-12-15T22:59:45Z");
}

TEST(SignedDocument, MakingASignatureRefusesWhatCannotBeSigned) {
    EXPECT_THROW(MakeSignatureFile("down.xml", kDoc, 1, kNow, "not a key"), std::runtime_error);
    EXPECT_THROW(MakeSignatureFile("down\n.xml", kDoc, 1, kNow, Publisher().privateKey),
                 std::runtime_error);
    EXPECT_THROW(MakeSignatureFile("down.xml", kDoc, 1, -1, Publisher().privateKey),
                 std::runtime_error);
}

// The newest serial is kept per document; a record that is not one counts as none and says so.
TEST(SeenSerials, KeptPerDocumentAndADamagedRecordIsNamed) {
    TempDir program;
    SignatureFields f;
    f.document = "down.xml";
    f.serial = 18446744073709551615u;
    f.sha256 = Sha256Hex(kDoc);
    RememberSerial(program.path(), f);
    std::string problem;
    const SeenSerial seen = ReadSeenSerial(program.path(), "down.xml", problem);
    EXPECT_TRUE(seen.any);
    EXPECT_EQ(seen.serial, f.serial);
    EXPECT_EQ(seen.sha256, f.sha256);
    EXPECT_TRUE(problem.empty());
    EXPECT_FALSE(ReadSeenSerial(program.path(), "update.xml", problem).any);
    EXPECT_TRUE(problem.empty()) << "a missing record is no problem";

    // A damaged record keeps the serial its first line still gives: lower ones stay refused.
    struct Damaged {
        const char* what;
        std::string text;
        std::optional<uint64_t> serial;  // what is still known; none: taken as no record
    } rows[] = {
        {"no digest line", "serial=5\n", 5},
        {"no final line break", "serial=5\nsha256=" + f.sha256, 5},
        {"a digest that is not hex", "serial=5\nsha256=" + std::string(64, 'G') + "\n", 5},
        {"more after the record", "serial=5\nsha256=" + f.sha256 + "\nmore\n", 5},
        {"a negative serial", "serial=-5\nsha256=" + f.sha256 + "\n", std::nullopt},
        {"NUL bytes", std::string("\0\0\0", 3), std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        WriteFileAtomically(SeenSerialFile(program.path(), "down.xml"), row.text);
        problem.clear();
        const SeenSerial kept = ReadSeenSerial(program.path(), "down.xml", problem);
        EXPECT_EQ(kept.any, row.serial.has_value());
        if (row.serial) {
            EXPECT_EQ(kept.serial, *row.serial);
        }
        EXPECT_TRUE(kept.sha256.empty()) << "a digest read from a damaged record";
        EXPECT_FALSE(problem.empty());
    }
}

#ifndef _WIN32  // the allocation meter is Linux-only (tests/common/CMakeLists.txt)
// The record is read no further than a record can be long: a huge file in its place, or a
// device, costs no memory and no wait, and a huge one still gives its first line's serial.
TEST(SeenSerials, ARecordIsReadWithABound) {
    TempDir program;
    const auto record = SeenSerialFile(program.path(), "down.xml");
    struct Case {
        const char* what;
        std::function<void()> make;
        bool serialKept;
    } cases[] = {
        {"256 MiB after a serial line",
         [&] {
             vorlek::test::WriteFile(record, "serial=7\n");
             std::filesystem::resize_file(record, 256u << 20);  // sparse: no disk, no time
         },
         true},
        {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", record); },
         false},
        {"a pipe that nobody writes", [&] { ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(record);
        c.make();
        std::string problem;
        SeenSerial seen;
        {
            test::AllocationMeter meter;
            seen = ReadSeenSerial(program.path(), "down.xml", problem);
            EXPECT_LT(meter.Peak(), size_t{64} << 10) << "bytes held at once to read it";
        }
        EXPECT_EQ(seen.any, c.serialKept);
        if (c.serialKept) {
            EXPECT_EQ(seen.serial, 7u);
        }
        EXPECT_FALSE(problem.empty());
    }
}

#endif

// Two programs starting at once, one with a newer document than the record holds and one with
// a replayed older one (still newer than the record): whichever writes last, the record ends
// at the higher serial.
TEST(SeenSerials, TwoStartsAtOnceNeverLowerTheRecord) {
    TempDir program;
    int lowered = 0;
    for (int round = 0; round < 50; ++round) {
        WriteFileAtomically(SeenSerialFile(program.path(), "down.xml"),
                            "serial=50\nsha256=" + Sha256Hex("50") + "\n");
        // The replay starts first, so that without the comparison it would mostly write last.
        std::atomic<bool> go{false};
        std::thread replay([&] {
            while (!go) {
            }
            RememberSerial(program.path(), DownXmlFields(100));
        });
        std::thread fresh([&] {
            go = true;
            RememberSerial(program.path(), DownXmlFields(200));
        });
        replay.join();
        fresh.join();
        std::string problem;
        lowered += ReadSeenSerial(program.path(), "down.xml", problem).serial != 200;
    }
    EXPECT_EQ(lowered, 0) << "rounds that ended below the highest serial, of 50";
}

namespace {

// Makes a file one this program may not open for writing, as one left by a run under another
// account is: read-only, and for root (whom permissions do not stop) immutable as well.
class UnwritableFile {
  public:
    explicit UnwritableFile(std::filesystem::path path) : path_(std::move(path)) {
        namespace fs = std::filesystem;
        fs::permissions(path_,
                        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
#ifdef __linux__
        if (::geteuid() == 0) SetImmutable(true);
#endif
    }
    ~UnwritableFile() {
#ifdef __linux__
        if (immutable_) SetImmutable(false);
#endif
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
    }
    UnwritableFile(const UnwritableFile&) = delete;
    UnwritableFile& operator=(const UnwritableFile&) = delete;
    /// False where this system lets the file be opened for writing all the same.
    bool Unwritable() const {
        std::ofstream out(path_, std::ios::app);
        return !out;
    }

  private:
#ifdef __linux__
    void SetImmutable(bool on) {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        int flags = 0;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0) immutable_ = on;
        }
        ::close(fd);
    }
    bool immutable_ = false;
#endif
    std::filesystem::path path_;
};

}  // namespace

// A lock file this program may not write, left by a run under another account, still locks:
// the record goes on rising. Opened for writing, such a file once refused the lock at every
// later start, and with it every serial, for good.
TEST(SeenSerials, ALockFileThatMayOnlyBeReadStillLocks) {
    TempDir program;
    std::filesystem::path lock = SeenSerialFile(program.path(), "down.xml");
    lock += ".lock";
    vorlek::test::WriteFile(lock, "");
    UnwritableFile unwritable(lock);
    if (!unwritable.Unwritable()) GTEST_SKIP() << "this file system lets " << lock << " be written";
    EXPECT_NO_THROW(RememberSerial(program.path(), DownXmlFields(7)));
    std::string problem;
    EXPECT_EQ(ReadSeenSerial(program.path(), "down.xml", problem).serial, 7u) << problem;
}

#ifndef _WIN32
// Another program holding the lock costs a start no more than the lock's wait, and one killed
// while it holds it lets go with its death: the next start keeps its serial at once.
TEST(SeenSerials, AKilledHolderOfTheLockLetsGoOfIt) {
    TempDir program;
    std::filesystem::path lock = SeenSerialFile(program.path(), "down.xml");
    lock += ".lock";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {  // only async-signal-safe calls from here on
        const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0644);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
        if (::write(ready[1], "x", 1) != 1) ::_exit(1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the holder could not take the lock";
    ::close(ready[0]);
    EXPECT_THROW(RememberSerial(program.path(), DownXmlFields(5)), FileError);
    ::kill(holder, SIGKILL);
    ASSERT_EQ(::waitpid(holder, nullptr, 0), holder);
    EXPECT_NO_THROW(RememberSerial(program.path(), DownXmlFields(6)));
    std::string problem;
    EXPECT_EQ(ReadSeenSerial(program.path(), "down.xml", problem).serial, 6u) << problem;
}
#endif

// Through the server: a signature file too long to be one is not read whole, and an accepted
// document raises the kept serial.
TEST(SignedFetch, ReadsAtMostAFewKiBAndKeepsTheAcceptedSerial) {
    test::TestServer server;
    TempDir program;
    const std::string url = server.Url("/url/down.xml");
    server.Serve("/url/down.xml.sig", std::string(1 << 20, 'A'));
    SignatureCheck check =
        VerifyFetchedDocument({}, url, "down.xml", kDoc, Publisher().publicKey, program.path());
    EXPECT_EQ(check.refusal, Refusal::Malformed) << check.detail;

    server.Serve("/url/down.xml.sig", Signed("down.xml", 100, UtcNow() + 3600));
    check = VerifyFetchedDocument({}, url, "down.xml", kDoc, Publisher().publicKey, program.path());
    EXPECT_EQ(check.refusal, Refusal::None) << check.detail;
    std::string problem;
    EXPECT_EQ(ReadSeenSerial(program.path(), "down.xml", problem).serial, 100u);

    server.Serve("/url/down.xml.sig", Signed("down.xml", 99, UtcNow() + 3600));
    check = VerifyFetchedDocument({}, url, "down.xml", kDoc, Publisher().publicKey, program.path());
    EXPECT_EQ(check.refusal, Refusal::Replayed);
    EXPECT_EQ(ReadSeenSerial(program.path(), "down.xml", problem).serial, 100u);
}
