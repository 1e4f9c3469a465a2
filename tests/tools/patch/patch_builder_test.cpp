// The patch builder: what a built patch holds, read back with the appliance's own tools
// and with xz and tar, and the broken patches tests ask it for.
#include "tools/patch/patch_builder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "tests/tools/patch/tool_test_util.h"

namespace {

using tooltest::Lines;
using tooltest::RunProgram;
using tooltest::Words;
using vexa_patch::BuildPatch;
using vexa_patch::FileItem;
using vexa_patch::PatchSpec;
using vos_test::PathExists;
using vos_test::ReadTextFile;
using vos_test::ScopedTempDir;
using vos_test::WriteTextFile;

// Describes patches as PatchSpec values, has BuildPatch write them to a temporary folder, and
// compares the files with the description and with what get_key_value, cksum, xz and tar make of
// them. The fixture keeps one spec and one target path for simple tests; the table tests start
// each row from a fresh default spec, change one aspect and build into a folder named after the
// row. VerifierSampleSum computes the checksum sample a second time, apart from the builder, so
// that the recorded sums are not compared with the code that made them.
const std::string kGetKeyValue = tooltest::ToolPath("/usr/bin/get_key_value");
const std::string kCksum = tooltest::ToolPath("/usr/bin/cksum");
// Any real program serves as the updater to copy in.
const std::string kSomeProgram = tooltest::ToolPath("/usr/bin/ps");

// lstat looks at the entry itself and does not follow a symbolic link. The mask keeps the
// permission bits with set-user-ID, set-group-ID and sticky. A missing path gives 0, so a
// comparison with 0644 fails on it.
mode_t ModeOf(const std::string &path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::string Lower(std::string s) {
    // tolower is defined for unsigned char values and EOF; a negative char passed directly would
    // be undefined behaviour.
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The sample as the appliance's verification takes it: position key - size, moved back
// when fewer than four bytes follow it; the bytes there added as unsigned values.
int64_t VerifierSampleSum(const std::string &data, int64_t key) {
    const int64_t size = static_cast<int64_t>(data.size());
    if (size == 0) return 2767;
    // The key carries the file size on top of the position: for ten bytes, key 13 means position
    // 3.
    int64_t p = key - size;
    // With ten bytes, position 8 has two bytes left and moves back to 4, still not to the last
    // full sample at 6. Positions 0 to 3 cannot move back by four, so they fall to size - 4, or to
    // 0 when the file has fewer than four bytes.
    if (p + 4 > size) p = p > 3 ? p - 4 : (size > 3 ? size - 4 : 0);
    int64_t sum = 0;
    // A file shorter than four bytes is summed whole. at() throws on a position outside the data
    // instead of reading past it.
    for (int64_t i = p; i < p + std::min<int64_t>(4, size); ++i)
        sum += static_cast<unsigned char>(data.at(i));
    return sum;
}

class PatchBuilderTest : public ::testing::Test {
protected:
    // Gives the fixture's own spec an updater. The specs made inside the table tests do not get
    // this one.
    PatchBuilderTest() { spec.updaterFrom = kSomeProgram; }

    // The function returns void because ASSERT_TRUE needs that. A failed assertion leaves this
    // helper alone, and the calling test goes on to its own checks.
    void Build() {
        std::string err;
        ASSERT_TRUE(BuildPatch(spec, patch, &err)) << err;
    }
    std::string P(const std::string &name) const { return patch + "/" + name; }

    // Must stay declared before patch, whose initializer calls tmp.Join; members are initialized
    // in order of declaration. patch is just a path here, and BuildPatch makes the folder.
    ScopedTempDir tmp;
    const std::string patch = tmp.Join("upd@te");
    PatchSpec spec;
};

TEST_F(PatchBuilderTest, DefaultPatchHoldsTheUpdatersInputs) {
    Build();
    for (const char *name : {"VERSION", "zImage", "rd.gz", "vender", "grub_cksum.vexa", "hda1.tgz",
                             "indexdb.tgz", "packages/base.spk", "updater", "checksum.vexa"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(PathExists(P(name)));
    }
    for (const char *name :
         {"bios.ROM", "bios_r2.ROM", "VexaBootLoader.efi", "startup.nsh", "uboot_do_upd.sh"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(PathExists(P(name)));
    }
    // The spec that was built is also the source of the expected bytes, so the default contents
    // need not be repeated here.
    for (const auto &[name, item] : spec.files) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ReadTextFile(P(name)), item.data);
        EXPECT_EQ(ModeOf(P(name)), 0644u);
    }
    EXPECT_EQ(ReadTextFile(P("packages/base.spk")), spec.packages->at("base.spk").data);
    EXPECT_EQ(ReadTextFile(P("updater")), ReadTextFile(kSomeProgram));
    EXPECT_EQ(ModeOf(P("updater")), 0755u);
    // Different images get different bytes, so a mix-up on the way is visible.
    EXPECT_NE(ReadTextFile(P("zImage")).substr(0, 64), ReadTextFile(P("rd.gz")).substr(0, 64));
}

TEST_F(PatchBuilderTest, VersionReadsBackThroughGetKeyValue) {
    struct Case {
        const char *name;
        bool quoted;
    };
    // Both ways of writing the values must read back the same through get_key_value.
    for (const Case c : {Case{"quoted", true}, Case{"bare", false}}) {
        SCOPED_TRACE(c.name);
        PatchSpec s;
        s.version->quoted = c.quoted;
        s.version->Set("buildnumber", "3100");
        s.version->Set("smallfixnumber", "7");  // a key beyond the defaults is appended
        std::string err;
        const std::string dir = tmp.Join(c.name);
        ASSERT_TRUE(BuildPatch(s, dir, &err)) << err;
        const std::vector<std::pair<std::string, std::string>> want = {
            {"unique", vexa_patch::kDefaultUnique},
            {"majorversion", "4"},
            {"minorversion", "2"},
            {"buildphase", "1"},
            {"buildnumber", "3100"},
            {"extractsize", "64"},
            {"packageextractsize", "1024"},
            {"indexdbextractsize", "64"},
            {"smallfixnumber", "7"},
        };
        for (const auto &[key, value] : want) {
            SCOPED_TRACE(key);
            auto r = RunProgram({kGetKeyValue, dir + "/VERSION", key});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, value + "\n");
        }
        // One line per wanted key: the eight defaults and the appended smallfixnumber make nine.
        // Setting buildnumber, a default key, must therefore replace its line and not add a
        // second.
        EXPECT_EQ(Lines(ReadTextFile(dir + "/VERSION")).size(), want.size());
    }
}

TEST_F(PatchBuilderTest, ChecksumListAgreesWithTheApplianceCksum) {
    spec.checksum.trailer = true;
    Build();
    auto lines = Lines(ReadTextFile(P("checksum.vexa")));
    // The list has an order of its own, with VERSION last. indexdb.tgz and packages/base.spk are
    // in the patch but not in this list, and the list does not name itself.
    const std::vector<std::string> expected = {"zImage",   "rd.gz",   "vender", "grub_cksum.vexa",
                                               "hda1.tgz", "updater", "VERSION"};
    ASSERT_EQ(lines.size(), expected.size() + 1);
    int64_t sizes = 0, keys = 0, sums = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i]);
        auto w = Words(lines[i]);
        // The five words are checksum, size, name, key and sample sum. The first two must equal
        // what cksum -o 3 prints for the same file.
        ASSERT_EQ(w.size(), 5u);
        EXPECT_EQ(w[2], expected[i]);
        auto tool = Words(RunProgram({kCksum, "-o", "3", P(w[2])}).out);
        ASSERT_GE(tool.size(), 2u);
        EXPECT_EQ(w[0], tool[0]);
        EXPECT_EQ(w[1], tool[1]);
        const std::string data = ReadTextFile(P(w[2]));
        EXPECT_EQ(w[1], std::to_string(data.size()));
        const int64_t key = std::stoll(w[3]);
        // The key is sample position plus size, so a key below the size would mean a negative
        // position.
        EXPECT_GE(key, static_cast<int64_t>(data.size()));
        EXPECT_EQ(std::stoll(w[4]), VerifierSampleSum(data, key));
        sizes += std::stoll(w[1]);
        keys += key;
        sums += std::stoll(w[4]);
        // The install step copies the lines that contain the name (grep -i): exactly one.
        int containing = 0;
        // Adds 1 for a line that contains the name in any case. The trailer is among the lines, so
        // its text must not contain a listed name either.
        for (const auto &l : lines) containing += Lower(l).find(Lower(expected[i])) != std::string::npos;
        EXPECT_EQ(containing, 1);
    }
    // The trailer repeats the totals of the size, key and sample columns; the checksums themselves
    // are not added up.
    EXPECT_EQ(Words(lines.back()), (std::vector<std::string>{"#", "Vexacksum", std::to_string(sizes),
                                                             std::to_string(keys), std::to_string(sums)}));
    EXPECT_EQ(ReadTextFile(P("checksum.vexa")).back(), '\n');
}

TEST_F(PatchBuilderTest, SystemArchiveDecompressesToTheChosenSize) {
    struct Case {
        const char *name;
        uint64_t bytes;
        bool members;
        uint64_t padTo;  // 0: natural compressed size
    };
    // The sizes probe the rounding to KiB: 1024 * 1024 + 3 bytes give 1025 and 1000 bytes give 1,
    // while 200 * 1024 divides evenly. The padded row asks for 40000 compressed bytes, a multiple
    // of four as the xz format requires of stream padding.
    const Case cases[] = {
        {"default", vexa_patch::kDefaultArchiveBytes, true, 0},
        {"odd-size", 1024 * 1024 + 3, true, 0},
        {"zeros-only", 1000, false, 0},
        {"padded", 200 * 1024, true, 40000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PatchSpec s;
        s.SetArchiveBytes(c.bytes);
        if (!c.members) s.hda1->members.clear();
        if (c.padTo != 0) s.hda1->compressedBytes = c.padTo;
        const std::string dir = tmp.Join(c.name);
        std::string err;
        ASSERT_TRUE(BuildPatch(s, dir, &err)) << err;
        EXPECT_EQ(RunProgram({kGetKeyValue, dir + "/VERSION", "extractsize"}).out,
                  std::to_string((c.bytes + 1023) / 1024) + "\n");
        if (c.padTo != 0) {
            EXPECT_EQ(ReadTextFile(dir + "/hda1.tgz").size(), c.padTo);
        }

        // xz must accept the padded file too and unpack it to the same byte count as if there were
        // no padding.
        auto xz = RunProgram({"/usr/bin/xz", "-cd", dir + "/hda1.tgz"});
        ASSERT_EQ(xz.status, 0) << xz.err;
        EXPECT_EQ(xz.out.size(), c.bytes);
        if (!c.members) {
            // With no members, the whole decompressed size is filled with zero bytes. There is
            // nothing for tar to extract, so the row ends here.
            EXPECT_EQ(xz.out, std::string(c.bytes, '\0'));
            continue;
        }
        // The group-install step extracts these members from the decompressed archive.
        ASSERT_TRUE(WriteTextFile(dir + "/VexaUpgrade.tar", xz.out));
        ASSERT_EQ(::mkdir((dir + "/vol").c_str(), 0755), 0);
        // tar exits with an error when a member named on its command line is not in the archive,
        // so the status alone proves that these three are present.
        auto tar = RunProgram({"/bin/tar", "-xf", dir + "/VexaUpgrade.tar", "-C", dir + "/vol", "sbin/lvm",
                               "usr/vexa/bin/spacetool", "lib/modules/dm-mod.ko"});
        ASSERT_EQ(tar.status, 0) << tar.err;
        // This loop covers whatever members the default spec has, but tar was asked for three by
        // name. A member added to the defaults must be added to that command as well.
        for (const auto &[name, item] : s.hda1->members) {
            SCOPED_TRACE(name);
            EXPECT_EQ(ReadTextFile(dir + "/vol/" + name), item.data);
            EXPECT_EQ(ModeOf(dir + "/vol/" + name), item.mode);
        }
    }
}

TEST_F(PatchBuilderTest, ImpossibleArchivesFailAndLeaveNothing) {
    struct Case {
        const char *name;
        std::function<void(vexa_patch::SystemArchive &)> change;
    };
    // 100001 leaves a remainder of 1 when divided by 4, which no xz file size can. 8 bytes are
    // fewer than the 12 of an xz stream header alone. 2000 bytes are too few for the default
    // members. The last two rows name members that would unpack outside the destination folder, by
    // a parent step or by an absolute path.
    const Case cases[] = {
        {"size-not-multiple-of-4", [](auto &a) { a.compressedBytes = 100001; }},
        {"smaller-than-stream", [](auto &a) { a.compressedBytes = 8; }},
        {"members-do-not-fit", [](auto &a) { a.decompressedBytes = 2000; }},
        {"member-outside",
         [](auto &a) {
             a.members = {{"../etc/passwd", FileItem{"x"}}};
         }},
        {"member-absolute",
         [](auto &a) {
             a.members = {{"/sbin/lvm", FileItem{"x"}}};
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PatchSpec s;
        c.change(*s.hda1);
        std::string err;
        EXPECT_FALSE(BuildPatch(s, tmp.Join(c.name), &err));
        EXPECT_FALSE(err.empty());
        // The target did not exist before the call, so a failed build must not leave even an empty
        // folder.
        EXPECT_FALSE(PathExists(tmp.Join(c.name)));
    }
}

TEST_F(PatchBuilderTest, RawArchiveBytesMakeXzFail) {
    // rawBytes takes the place of the generated stream and is written unchecked, so the build
    // succeeds and the fault first shows in xz.
    spec.hda1->rawBytes = "this is not an xz stream\n";
    Build();
    EXPECT_EQ(ReadTextFile(P("hda1.tgz")), "this is not an xz stream\n");
    EXPECT_NE(RunProgram({"/usr/bin/xz", "-t", P("hda1.tgz")}).status, 0);
}

// Each row damages a default spec with change, and the build must still succeed: the builder
// writes the broken patch as described. check then looks at the folder for the damage and, in some
// rows, for neighbours that must be unaffected.
TEST_F(PatchBuilderTest, BrokenPatchesOnRequest) {
    struct Case {
        const char *name;
        std::function<void(PatchSpec &)> change;
        std::function<void(const std::string &dir)> check;
    };
    auto list = [](const std::string &dir) { return ReadTextFile(dir + "/checksum.vexa"); };
    const Case cases[] = {
        {"no-version", [](PatchSpec &s) { s.version.reset(); },
         [&](const std::string &d) {
             EXPECT_FALSE(PathExists(d + "/VERSION"));
             EXPECT_EQ(list(d).find("VERSION"), std::string::npos);
         }},
        {"empty-version", [](PatchSpec &s) { s.version->rawText = ""; },
         [](const std::string &d) {
             EXPECT_TRUE(PathExists(d + "/VERSION"));
             EXPECT_EQ(ReadTextFile(d + "/VERSION"), "");
         }},
        {"unreadable-version", [](PatchSpec &s) { s.version->mode = 0200; },
         [&](const std::string &d) {
             // Mode 0200 lets the owner write but not read. ModeOf still works, because lstat
             // needs no read permission on the file, and the spaces around the name below match
             // the name column of the list.
             EXPECT_EQ(ModeOf(d + "/VERSION"), 0200u);
             EXPECT_NE(list(d).find(" VERSION "), std::string::npos);  // still listed
         }},
        {"no-buildnumber", [](PatchSpec &s) { s.version->Remove("buildnumber"); },
         [](const std::string &d) {
             // The missing key gives status 1, while the other keys stay readable.
             EXPECT_EQ(RunProgram({kGetKeyValue, d + "/VERSION", "buildnumber"}).status, 1);
             EXPECT_EQ(RunProgram({kGetKeyValue, d + "/VERSION", "majorversion"}).out, "4\n");
         }},
        {"no-rd.gz", [](PatchSpec &s) { s.files.erase("rd.gz"); },
         [&](const std::string &d) {
             // Removing a file from the spec also removes its line, so the list does not point at
             // something absent.
             EXPECT_FALSE(PathExists(d + "/rd.gz"));
             EXPECT_EQ(list(d).find("rd.gz"), std::string::npos);
         }},
        {"wrong-crc", [](PatchSpec &s) { s.checksum.replaceLine["zImage"] = "1 8192 zImage 12286 539"; },
         [&](const std::string &d) {
             auto lines = Lines(list(d));
             // The replacement text is used as given, in the place where the computed zImage line
             // would stand, which is first.
             EXPECT_EQ(lines.at(0), "1 8192 zImage 12286 539");
             EXPECT_EQ(Words(lines.at(1)).at(2), "rd.gz");  // the others are computed as usual
         }},
        {"listed-but-missing",
         [](PatchSpec &s) {
             // Setting names replaces the usual selection, so the list has these two lines and no
             // others. ghost has no file to compute a record from, so its line is supplied as
             // text.
             s.checksum.names = std::vector<std::string>{"zImage", "ghost"};
             s.checksum.replaceLine["ghost"] = "5 5 ghost 7 9";
         },
         [&](const std::string &d) {
             auto lines = Lines(list(d));
             ASSERT_EQ(lines.size(), 2u);
             EXPECT_EQ(lines[1], "5 5 ghost 7 9");
             EXPECT_FALSE(PathExists(d + "/ghost"));
         }},
        {"no-list", [](PatchSpec &s) { s.checksum.present = false; },
         [](const std::string &d) { EXPECT_FALSE(PathExists(d + "/checksum.vexa")); }},
        {"blank-line-and-no-final-feed",
         [](PatchSpec &s) {
             s.checksum.extraLines = {""};
             s.checksum.trailer = true;
             s.checksum.finalNewline = false;
         },
         [&](const std::string &d) {
             const std::string text = list(d);
             EXPECT_NE(text.find("\n\n# Vexacksum "), std::string::npos);
             EXPECT_NE(text.back(), '\n');
         }},
        {"raw-list", [](PatchSpec &s) { s.checksum.rawText = "#comment\n"; },
         [&](const std::string &d) { EXPECT_EQ(list(d), "#comment\n"); }},
        {"boot-loader-and-bios",
         [](PatchSpec &s) {
             s.files["bios.ROM"] = FileItem{"rom1"};
             s.files["bios_r2.ROM"] = FileItem{"rom2"};
             s.files["VexaBootLoader.efi"] = FileItem{"efi"};
             s.files["startup.nsh"] = FileItem{"fs0:\\EFI\\boot\\VexaBootLoader.efi\n"};
             // The second value of FileItem is the mode. The exit status 3 lets the check below
             // tell that this very script was run.
             s.files["uboot_do_upd.sh"] = FileItem{"#!/bin/sh\nexit 3\n", 0755};
         },
         [&](const std::string &d) {
             EXPECT_EQ(ReadTextFile(d + "/bios_r2.ROM"), "rom2");
             EXPECT_EQ(ModeOf(d + "/uboot_do_upd.sh"), 0755u);
             EXPECT_EQ(list(d).find("ROM"), std::string::npos);  // not boot-table files
             EXPECT_EQ(RunProgram({"/bin/sh", d + "/uboot_do_upd.sh"}).status, 3);
         }},
        {"no-archive-no-packages",
         [](PatchSpec &s) {
             // An unset archive or package set is left out altogether: no file, no folder, and for
             // the archive no line in the list.
             s.hda1.reset();
             s.packages.reset();
         },
         [&](const std::string &d) {
             EXPECT_FALSE(PathExists(d + "/hda1.tgz"));
             EXPECT_FALSE(PathExists(d + "/packages"));
             EXPECT_EQ(list(d).find("hda1"), std::string::npos);
         }},
        {"nested-packages",
         [](PatchSpec &s) {
             (*s.packages)["sub/dir/x.spk"] = FileItem{"x", 0600};
         },
         [](const std::string &d) {
             // The folders between packages and the file are made as needed, and the file keeps
             // its own mode.
             EXPECT_EQ(ReadTextFile(d + "/packages/sub/dir/x.spk"), "x");
             EXPECT_EQ(ModeOf(d + "/packages/sub/dir/x.spk"), 0600u);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PatchSpec s;
        c.change(s);
        std::string err;
        const std::string dir = tmp.Join(c.name);
        ASSERT_TRUE(BuildPatch(s, dir, &err)) << err;
        c.check(dir);
    }
}

TEST(ChecksumRecord, SamplesTheWayTheVerifierReadsThem) {
    ScopedTempDir tmp;
    ASSERT_TRUE(WriteTextFile(tmp.Join("empty"), ""));
    // The byte 0xff must count as 255. Added as a signed char it would be -1, and the sum 2
    // instead of 258.
    ASSERT_TRUE(WriteTextFile(tmp.Join("three"), std::string("\x01\x02\xff", 3)));
    ASSERT_TRUE(WriteTextFile(tmp.Join("ten"), "0123456789"));
    struct Case {
        const char *name;
        std::optional<int64_t> position;
        int64_t key, sum;
    };
    // The expected key is position plus size: position 6 in ten bytes gives 16. Without a position
    // the sample is taken from the middle, here at 3, so the key is 13. Position 8 is kept in the
    // key as 18 although the bytes summed are those at 4 to 7.
    const Case cases[] = {
        {"empty", std::nullopt, 0, 2767},
        {"three", std::nullopt, 3, 1 + 2 + 255},           // all three bytes from 0
        {"ten", std::nullopt, 13, '3' + '4' + '5' + '6'},  // middle: (10 - 4) / 2
        {"ten", 0, 10, '0' + '1' + '2' + '3'},
        {"ten", 6, 16, '6' + '7' + '8' + '9'},  // last full sample
        {"ten", 8, 18, '4' + '5' + '6' + '7'},  // moved back by four
        {"ten", 2, 12, '2' + '3' + '4' + '5'},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + "@" + (c.position ? std::to_string(*c.position) : "default"));
        vexa_patch::ChecksumRecord rec;
        std::string err;
        ASSERT_TRUE(vexa_patch::ComputeChecksumRecord(tmp.path(), c.name, c.position, &rec, &err)) << err;
        EXPECT_EQ(rec.key, c.key);
        EXPECT_EQ(rec.sum, c.sum);
        // Ties the table to VerifierSampleSum: the helper gets nothing but the data and the
        // recorded key, and must arrive at the same sum.
        EXPECT_EQ(rec.sum, VerifierSampleSum(ReadTextFile(tmp.Join(c.name)), rec.key));
        EXPECT_EQ(rec.Line(), Words(RunProgram({kCksum, "-o", "3", tmp.Join(c.name)}).out).at(0) + " " +
                                  std::to_string(ReadTextFile(tmp.Join(c.name)).size()) + " " + c.name + " " +
                                  std::to_string(c.key) + " " + std::to_string(c.sum));
    }
    ASSERT_EQ(::mkdir(tmp.Join("folder").c_str(), 0755), 0);
    struct Bad {
        const char *name;
        std::optional<int64_t> position;
    };
    // Position 20 lies beyond the ten bytes and -1 before them. A folder and a missing name have
    // no file contents to sample.
    for (const Bad b :
         {Bad{"ten", 20}, Bad{"ten", -1}, Bad{"folder", std::nullopt}, Bad{"missing", std::nullopt}}) {
        SCOPED_TRACE(b.name);
        vexa_patch::ChecksumRecord rec;
        std::string err;
        EXPECT_FALSE(vexa_patch::ComputeChecksumRecord(tmp.path(), b.name, b.position, &rec, &err));
        EXPECT_FALSE(err.empty());
    }
}

TEST_F(PatchBuilderTest, TargetFolderMustBeNewOrEmpty) {
    // A folder with something in it is refused and left as it was.
    ASSERT_EQ(::mkdir(patch.c_str(), 0700), 0);
    ASSERT_TRUE(WriteTextFile(P("keep.txt"), "user data"));
    std::string err;
    EXPECT_FALSE(BuildPatch(spec, patch, &err));
    // The message must name the real cause, so that a refusal for some other reason does not pass.
    EXPECT_NE(err.find("not empty"), std::string::npos);
    EXPECT_EQ(ReadTextFile(P("keep.txt")), "user data");
    EXPECT_FALSE(PathExists(P("VERSION")));

    // An empty folder is used; a build that fails half-way empties it again but keeps it.
    const std::string empty = tmp.Join("empty");
    ASSERT_EQ(::mkdir(empty.c_str(), 0700), 0);
    // The updater to copy does not exist, so this build has to fail, and the message must carry
    // its path.
    PatchSpec broken;
    broken.updaterFrom = tmp.Join("no-such-program");
    EXPECT_FALSE(BuildPatch(broken, empty, &err));
    EXPECT_NE(err.find("no-such-program"), std::string::npos);
    EXPECT_TRUE(PathExists(empty));
    // 0700 is the mode given above; a folder that had been removed and made again could have come
    // back with another.
    EXPECT_EQ(ModeOf(empty), 0700u);
    EXPECT_FALSE(PathExists(empty + "/VERSION"));
    EXPECT_FALSE(PathExists(empty + "/zImage"));
    // Since a folder with contents is refused, success in the same folder also shows that the
    // failed build left nothing behind, including files not checked by name.
    ASSERT_TRUE(BuildPatch(spec, empty, &err)) << err;
    EXPECT_TRUE(PathExists(empty + "/checksum.vexa"));

    // A missing parent is an error, not a reason to make folders.
    EXPECT_FALSE(BuildPatch(spec, tmp.Join("a/b"), &err));
    EXPECT_FALSE(PathExists(tmp.Join("a")));
}

TEST_F(PatchBuilderTest, ContradictoryDescriptionsAreRefused) {
    struct Case {
        const char *name;
        std::function<void(PatchSpec &)> change;
    };
    // VERSION and checksum.vexa are described by fields of their own and may not come in through
    // files as well. Names in files are plain, without a slash. An updater can come from
    // updaterFrom or from files, but not both. Package names may hold subfolders but may not climb
    // out of packages.
    const Case cases[] = {
        {"version-in-files", [](PatchSpec &s) { s.files["VERSION"] = FileItem{"x"}; }},
        {"list-in-files", [](PatchSpec &s) { s.files["checksum.vexa"] = FileItem{"x"}; }},
        {"slash-in-name", [](PatchSpec &s) { s.files["EFI/boot.efi"] = FileItem{"x"}; }},
        {"updater-twice", [](PatchSpec &s) { s.files["updater"] = FileItem{"#!/bin/sh\n"}; }},
        {"package-outside", [](PatchSpec &s) { (*s.packages)["../x"] = FileItem{"x"}; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PatchSpec s;
        // Set for every row, though it matters to updater-twice, which needs a second source for
        // the same file.
        s.updaterFrom = kSomeProgram;
        c.change(s);
        std::string err;
        EXPECT_FALSE(BuildPatch(s, tmp.Join(c.name), &err));
        EXPECT_FALSE(err.empty());
        EXPECT_FALSE(PathExists(tmp.Join(c.name)));
    }
}

}  // namespace
