// Every failure of the create action under real conditions, and the same action
// succeeding once the cause is gone, which also proves that the failed action left no
// file open.

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "stream/FileSystem.h"
#include "stream/SessionDescription.h"
#include "support/TestSupport.h"

namespace quorvel {
namespace {

namespace fs = test::fs;

TStreamSettings Named(TTextView name) { return {u"192.0.2.10", TText(name), u"5004", u"96", TCodec::H265}; }

class CreateFailure : public testing::Test {
 protected:
  test::TTempDir dir;
  test::TCurrentDirectory cd{dir.Path()};

  std::string Host(const fs::path& p) const { return "'" + test::HostPath(p) + "'"; }
  void Host(const std::string& command) const {
    const auto status = test::RunHost(command);
    ASSERT_TRUE(status && *status == 0) << command;
  }
  // As root, permission bits are bypassed unless the test runs without that right.
  bool PermissionsEnforced() const {
    const auto probe = dir / "probe";
    test::WriteBytes(probe, "x");
    if (!test::RunHost("chmod 444 " + Host(probe))) return false;
    const bool writable = std::ofstream(probe, std::ios::app).good();
    test::RunHost("chmod 644 " + Host(probe));
    fs::remove(probe);
    return !writable;
  }
  void ExpectCreated(TTextView name) const {
    EXPECT_EQ(CreateSdpFile(Named(name)), SdpFilePath(test::ToText(dir.Path()), name));
  }
};

TEST_F(CreateFailure, names_the_file_system_refuses) {
  if (test::RunningUnderWine()) {
    for (TText name : {u"a<b", u"a>b", u"a\"b", u"a|b", u"a?b", u"a*b", u"a\u0001b", u"a\u001fb"}) {
      SCOPED_TRACE(test::Printable(name));
      EXPECT_IO_ERROR(CreateSdpFile(Named(name)), kErrorInvalidName);
    }
  } else {
    // A POSIX file system refuses only NUL ("/" names a directory).
    EXPECT_IO_ERROR(CreateSdpFile(Named(TText(u"a\0b", 3))), kErrorInvalidName);
    ExpectCreated(u"a<>\"|?*\u0001b");
  }
  ExpectCreated(u"ab");
}

// A device takes the bytes and leaves no file: reporting success would be a lie. Never a
// COM or LPT name in a test: those open this machine's serial and printer ports.
TEST_F(CreateFailure, devices_are_refused_as_invalid_names_for_writing_and_reading) {
  const std::vector<TText> devices = test::RunningUnderWine() ? std::vector<TText>{u"NUL", u"nul.sdp", u"AUX"}
                                                              : std::vector<TText>{u"/dev/null"};
  for (const TText& device : devices) {
    SCOPED_TRACE(test::Printable(device));
    EXPECT_IO_ERROR(TFile::CreateForWriting(device), kErrorInvalidName);
    EXPECT_IO_ERROR(TFile::OpenForReading(device), kErrorInvalidName);
  }
  if (test::RunningUnderWine()) EXPECT_IO_ERROR(CreateSdpFile(Named(u"NUL")), kErrorInvalidName);
}

TEST_F(CreateFailure, missing_subdirectory_is_an_invalid_filename) {
  const TText name = TText(u"sub") + kPathSeparator + u"cam";
  EXPECT_IO_ERROR(CreateSdpFile(Named(name)), kErrorPathNotFound);
  fs::create_directory(dir / "sub");
  ExpectCreated(name);
}

TEST_F(CreateFailure, directory_of_that_name_is_access_denied) {
  fs::create_directory(dir / "cam.sdp");
  EXPECT_IO_ERROR(CreateSdpFile(Named(u"cam")), kErrorAccessDenied);
  fs::remove(dir / "cam.sdp");
  ExpectCreated(u"cam");
}

TEST_F(CreateFailure, read_only_file_and_unwritable_directory_are_access_denied) {
  if (!PermissionsEnforced()) GTEST_SKIP() << "file permissions are not enforced for this user";
  test::WriteBytes(dir / "cam.sdp", "old");
  Host("chmod 444 " + Host(dir / "cam.sdp"));
  EXPECT_IO_ERROR(CreateSdpFile(Named(u"cam")), kErrorAccessDenied);
  EXPECT_EQ(test::ReadBytes(dir / "cam.sdp"), "old");
  Host("chmod 644 " + Host(dir / "cam.sdp"));
  ExpectCreated(u"cam");

  fs::create_directory(dir / "locked");
  Host("chmod 555 " + Host(dir / "locked"));
  const TText name = TText(u"locked") + kPathSeparator + u"cam";
  EXPECT_IO_ERROR(CreateSdpFile(Named(name)), kErrorAccessDenied);
  Host("chmod 755 " + Host(dir / "locked"));
  ExpectCreated(name);
}

TEST_F(CreateFailure, file_held_open_by_another_program_is_a_sharing_violation) {
  test::WriteBytes(dir / "cam.sdp", "held");
  {
    test::THeldFile holder(dir / "cam.sdp", test::THold::Reading);
    EXPECT_IO_ERROR(CreateSdpFile(Named(u"cam")), kErrorSharingViolation);
    EXPECT_EQ(test::ReadBytes(dir / "cam.sdp"), "held") << "the held file keeps its content";
  }
  ExpectCreated(u"cam");
}

TEST_F(CreateFailure, full_disk_fails_at_the_first_block_and_closes_the_file) {
  if (!test::HostIsRoot()) GTEST_SKIP() << "mounting a small file system needs root";
  const auto disk = dir / "disk";
  fs::create_directory(disk);
  if (test::RunHost("mount -t tmpfs -o size=64k quorvel-test " + Host(disk)) != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  struct TUnmount {
    std::string disk;
    ~TUnmount() { test::RunHost("umount " + disk); }
  } unmount{Host(disk)};
  Host("dd if=/dev/zero of=" + Host(disk / "filler") + " bs=4096 2>/dev/null; true");
  const TText name = TText(u"disk") + kPathSeparator + u"cam";
  EXPECT_IO_ERROR(CreateSdpFile(Named(name)), kErrorDiskFull);
  EXPECT_EQ(fs::file_size(disk / "cam.sdp"), 0u) << "created, then the first 128-byte block failed";
  fs::remove(disk / "filler");
  ExpectCreated(name);
  EXPECT_EQ(fs::file_size(disk / "cam.sdp"), 214u);
}

// The limit of Windows programs without long-path support, on Windows; elsewhere the
// system's own limits apply, and a path of 400 characters is written.
TEST_F(CreateFailure, path_over_259_units_is_refused_before_anything_is_created) {
  if (!kPathLimited) {
    fs::path deep = dir.Path();
    while (test::ToText(deep).size() < 400) {
      deep /= "dddddddddddddddddddddddddddddd";
      fs::create_directory(deep);
    }
    test::TCurrentDirectory inDeep(deep);
    EXPECT_GT(CreateSdpFile(Named(u"cam")).size(), 400u);
    EXPECT_TRUE(fs::exists(deep / "cam.sdp"));
    return;
  }
  // Nest directories until the path of the file is exactly at the limit.
  fs::path deep = dir.Path();
  while (test::ToText(deep).size() + 1 + 40 + 4 < kMaxPathLength) {
    deep /= "dddddddddddddddddddddddddddddd";
    fs::create_directory(deep);
  }
  test::TCurrentDirectory inDeep(deep);
  const std::size_t room = kMaxPathLength - test::ToText(deep).size() - 1 - 4;
  const TText atLimit(room, u'n');
  const TText overLimit(room + 1, u'n');
  EXPECT_IO_ERROR(CreateSdpFile(Named(overLimit)), kErrorPathNotFound);
  EXPECT_FALSE(fs::exists(deep / test::ToPath(overLimit + u".sdp")));
  EXPECT_EQ(CreateSdpFile(Named(atLimit)).size(), kMaxPathLength);
}

}  // namespace
}  // namespace quorvel
