// The programs as a package installs them: the files in their places, the
// installed programs running, the manuals well-formed; and the bundled
// samples as the generator makes them.
#include "sim/board_state.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/programs.hpp"
#include "support/texts.hpp"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

const std::string BUILD = BUILD_DIRECTORY;

TEST(Install, InstallsTheProgramsAndTheirManuals)
{
    ScratchDirectory prefix;
    const ProcessResult install = run_process({"cmake", "--install", BUILD, "--prefix", prefix.path()});
    ASSERT_EQ(install.status, 0) << install.err;
    const ProcessResult help = run_process({prefix.file("bin/kelvo"), "-?"});
    EXPECT_EQ(help.out, HELP_TEXT);
    EXPECT_EQ(help.status, 0);
    // The licence in Debian's machine-readable format, its terms as the
    // LICENSE file words them.
    const std::string copyright = read_file(prefix.file("share/doc/kelvo/copyright"));
    EXPECT_EQ(copyright.substr(0, copyright.find('\n') + 1),
              "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n");
    EXPECT_NE(copyright.find("\nFiles: *\nCopyright: 2026 the kelvo developers\nLicense: Expat\n Permission is hereby "
                             "granted, free of charge,"),
              std::string::npos)
        << copyright;
    EXPECT_NE(copyright.find("\n .\n THE SOFTWARE IS PROVIDED \"AS IS\""), std::string::npos) << copyright;
    for (const std::string program : {"kelvo", "lumarca"}) {
        EXPECT_EQ(read_file(prefix.file("share/bash-completion/completions/" + program)),
                  read_file(std::string(SOURCE_DIRECTORY) + "/completions/" + program));
    }
    // Lintian's overrides belong to the Debian package alone.
    EXPECT_FALSE(std::filesystem::exists(prefix.file("share/lintian")));
    // The samples the manual's examples draw, as bundled.
    for (const auto& entry : std::filesystem::directory_iterator(SAMPLES)) {
        EXPECT_EQ(read_file(prefix.file("share/doc/kelvo/examples/" + entry.path().filename().string())),
                  read_file(entry.path().string()))
            << entry.path();
    }
    // The installed kelvo, reached through a link of another name, records
    // its own trace, which replays to the very board it drew.
    std::filesystem::create_directory(prefix.file("links"));
    std::filesystem::create_symlink(prefix.file("bin/kelvo"), prefix.file("links/viewer"));
    ProcessOptions traced;
    traced.environment = {{"LUMARCA_BOARD", prefix.file("test.board")}, {"LUMARCA_TRACE", prefix.file("run.trace")}};
    const ProcessResult run = run_process({prefix.file("links/viewer"), SAMPLES + "/bars4.bmp"}, traced);
    EXPECT_EQ(run.err, CLEAR_SCREEN);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(prefix.file("run.trace")).substr(0, 31), "# lumarca trace 1\noutb 00D0 00\n");
    const ProcessResult replay = run_process(
        {prefix.file("bin/lumarca"), "--board", prefix.file("replayed.board"), "replay", prefix.file("run.trace")});
    EXPECT_EQ(replay.err, "");
    EXPECT_EQ(replay.status, 0);
    const auto replayed = load_board(prefix.file("replayed.board"));
    const auto drawn = load_board(prefix.file("test.board"));
    ASSERT_TRUE(replayed != nullptr && drawn != nullptr);
    EXPECT_EQ(std::memcmp(replayed.get(), drawn.get(), BOARD_SHOWN_SIZE), 0) << "the trace replays to another board";
    const ProcessResult version = run_process({prefix.file("bin/lumarca"), "--version"});
    EXPECT_EQ(version.out, LUMARCA_VERSION_TEXT);
    EXPECT_EQ(version.status, 0);

    if (!has_command("groff")) {
        GTEST_SKIP() << "groff is not installed here (scripts/deps installs it)";
    }
    // The pages are installed compressed, as Debian keeps them.
    const auto page_text = [&](const std::string& page) {
        return run_process({"gzip", "-dc", prefix.file("share/man/man1/" + page + ".gz")}).out;
    };
    for (const std::string page : {"kelvo.1", "lumarca.1"}) {
        SCOPED_TRACE(page);
        const std::string text = page_text(page);
        const ProcessResult checked = run_process(
            {"sh", "-c", "gzip -dc \"$0\" | groff -man -ww -z", prefix.file("share/man/man1/" + page + ".gz")});
        EXPECT_EQ(checked.err, "");
        EXPECT_EQ(checked.status, 0);
        EXPECT_EQ(text.find("@KELVO_VERSION@"), std::string::npos);
        EXPECT_NE(text.find("\"kelvo 0.3\""), std::string::npos) << "the version in the title line";
        for (const std::string section : {"NAME",
                                          "SYNOPSIS",
                                          "DESCRIPTION",
                                          "OPTIONS",
                                          "EXIT STATUS",
                                          "ENVIRONMENT",
                                          "FILES",
                                          "EXAMPLES",
                                          "SEE ALSO"}) {
            EXPECT_NE(text.find("\n.SH " + section + "\n"), std::string::npos) << section;
        }
    }
    // Every letter the command line takes has its entry.
    const std::string kelvo_page = page_text("kelvo.1");
    for (const char letter : std::string("cultbshqixUmyz?r")) {
        EXPECT_NE(kelvo_page.find(std::string("\n.B \\-") + letter + "\n"), std::string::npos) << letter;
    }
    for (const std::string variable : {"LUMARCA_BOARD", "LUMARCA_ACCESS_NS", "LUMARCA_TRACE"}) {
        EXPECT_NE(kelvo_page.find(".B " + variable + "\n"), std::string::npos) << variable;
    }
}

// The board's library as another program builds against it: the worked
// example, compiled with what pkg-config says of the installed library,
// draws and reads back.
TEST(Install, AProgramBuiltAgainstTheInstalledLibraryDrawsOnTheBoard)
{
    if (!has_command("pkg-config") || !has_command("cc")) {
        GTEST_SKIP() << "pkg-config or a C compiler is missing here";
    }
    ScratchDirectory prefix;
    ASSERT_EQ(run_process({"cmake", "--install", BUILD, "--prefix", prefix.path()}).status, 0);
    // Wherever the library's folder is (lib, or the architecture's below it).
    std::string libdir;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(prefix.path())) {
        if (entry.path().filename() == "lumarca.pc") {
            libdir = entry.path().parent_path().parent_path().string();
        }
    }
    ASSERT_FALSE(libdir.empty()) << "no lumarca.pc installed";
    ProcessOptions options;
    options.environment = {{"PKG_CONFIG_PATH", libdir + "/pkgconfig"}, {"LD_LIBRARY_PATH", libdir}};
    // A library built with the sanitizers needs their runtime in the program.
    const std::string sanitizers = KELVO_SANITIZED ? " -fsanitize=address,undefined" : "";
    const ProcessResult built = run_process(
        {"sh",
         "-c",
         "cc -std=c99 -Wall -Wextra -Werror" + sanitizers + " \"$0\" $(pkg-config --cflags --libs lumarca) -o \"$1\"",
         std::string(SOURCE_DIRECTORY) + "/docs/examples/draw.c",
         prefix.file("draw")},
        options);
    ASSERT_EQ(built.status, 0) << built.err;
    const ProcessResult drawn = run_process({prefix.file("draw"), prefix.file("drawn.board")}, options);
    EXPECT_EQ(drawn.err, "");
    EXPECT_EQ(drawn.status, 0);
    const ProcessResult status =
        run_process({LUMARCA, "--board", prefix.file("drawn.board"), "snapshot", prefix.file("drawn.png")});
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_TRUE(std::filesystem::exists(prefix.file("share/man/man3/lumarca.3.gz")));
    EXPECT_TRUE(std::filesystem::exists(prefix.file("include/lumarca.h")));
}

TEST(Install, TheDebianPackageHoldsTheSameFiles)
{
    if (!has_command("dpkg-deb") || !has_command("dpkg-shlibdeps")) {
        GTEST_SKIP() << "no Debian packaging tools here";
    }
    ScratchDirectory output;
    const ProcessResult packed =
        run_process({"cpack", "-G", "DEB", "--config", BUILD + "/CPackConfig.cmake", "-B", output.path()});
    ASSERT_EQ(packed.status, 0) << packed.out << packed.err;
    // The programs, the library, and what building with the library takes.
    struct Package {
        std::string name;
        std::vector<std::string> files;
    };
    const std::vector<Package> packages = {
        {"kelvo",
         {"./usr/bin/kelvo",
          "./usr/bin/lumarca",
          "./usr/share/man/man1/kelvo.1.gz",
          "./usr/share/man/man1/lumarca.1.gz",
          "./usr/share/doc/kelvo/copyright",
          "./usr/share/doc/kelvo/changelog.gz",
          "./usr/share/doc/kelvo/examples/wheel24.bmp",
          "./usr/share/lintian/overrides/kelvo",
          "./usr/share/bash-completion/completions/kelvo",
          "./usr/share/bash-completion/completions/lumarca"}},
        {"liblumarca0",
         {"./usr/" + std::string(INSTALL_LIBDIR) + "/liblumarca.so.0.3",
          "./usr/" + std::string(INSTALL_LIBDIR) + "/liblumarca.so.0 -> liblumarca.so.0.3",
          "./usr/share/doc/liblumarca0/copyright",
          "./usr/share/doc/liblumarca0/changelog.gz",
          "./usr/share/lintian/overrides/liblumarca0"}},
        {"liblumarca-dev",
         {"./usr/include/lumarca.h",
          "./usr/" + std::string(INSTALL_LIBDIR) + "/liblumarca.so -> liblumarca.so.0",
          "./usr/" + std::string(INSTALL_LIBDIR) + "/pkgconfig/lumarca.pc",
          "./usr/share/man/man3/lumarca.3.gz",
          "./usr/share/doc/liblumarca-dev/copyright",
          "./usr/share/doc/liblumarca-dev/changelog.gz"}},
    };
    std::vector<std::string> package_files;
    for (const Package& expected : packages) {
        SCOPED_TRACE(expected.name);
        std::string file;
        for (const auto& entry : std::filesystem::directory_iterator(output.path())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(expected.name + "_0.3_", 0) == 0 && entry.path().extension() == ".deb") {
                file = entry.path().string();
            }
        }
        ASSERT_FALSE(file.empty());
        package_files.push_back(file);
        const ProcessResult contents = run_process({"dpkg-deb", "--contents", file});
        for (const std::string& path : expected.files) {
            EXPECT_NE(contents.out.find(" " + path + "\n"), std::string::npos) << path << "\n" << contents.out;
        }
        // kelvo records its traces itself: no second program beside it.
        EXPECT_EQ(contents.out.find("libexec"), std::string::npos) << contents.out;
    }
    const std::string package = package_files[0];  // the programs'
    const ProcessResult depends = run_process({"dpkg-deb", "--field", package_files[2], "Depends"});
    EXPECT_EQ(depends.out, "liblumarca0 (= 0.3)\n");
    const ProcessResult shlibs =
        run_process({"sh", "-c", "dpkg-deb --ctrl-tarfile \"$0\" | tar -xO ./shlibs ./triggers", package_files[1]});
    EXPECT_EQ(shlibs.out, "liblumarca 0 liblumarca0 (= 0.3)\nactivate-noawait ldconfig\n");
    // What a distribution asks of a package: lintian finds nothing to say.
    if (!has_command("lintian")) {
        GTEST_SKIP() << "lintian is not installed here (scripts/deps installs it)";
    }
    // Built for speed, the programs carry Debian's hardening, and lintian
    // has nothing to say even of what it only notes (its overrides said).
    const bool hardened = KELVO_HARDENED;
    std::vector<std::string> lintian = {"lintian"};
    if (hardened) {
        lintian.insert(lintian.end(), {"-I", "--pedantic"});
    }
    lintian.insert(lintian.end(), package_files.begin(), package_files.end());
    const ProcessResult checked = run_process(lintian);
    EXPECT_EQ(checked.out, "");
    EXPECT_EQ(checked.status, 0) << checked.err;
    if (!hardened || !has_command("hardening-check")) {
        return;
    }
    ScratchDirectory unpacked;
    ASSERT_EQ(run_process({"dpkg-deb", "-x", package, unpacked.path()}).status, 0);
    const ProcessResult lumarca = run_process({"hardening-check", unpacked.file("usr/bin/lumarca")});
    for (const std::string line : {" Position Independent Executable: yes\n",
                                   " Stack protected: yes\n",
                                   " Fortify Source functions: yes",
                                   " Read-only relocations: yes\n",
                                   " Immediate binding: yes\n"}) {
        EXPECT_NE(lumarca.out.find(line), std::string::npos) << line << lumarca.out;
    }
    // Inside a static program hardening-check sees nothing; its dynamic
    // section shows the binding and the position independence.
    const ProcessResult kelvo = run_process({"readelf", "-d", unpacked.file("usr/bin/kelvo")});
    EXPECT_NE(kelvo.out.find("Flags: NOW PIE"), std::string::npos) << kelvo.out;
    const ProcessResult kelvo_headers = run_process({"readelf", "-lW", unpacked.file("usr/bin/kelvo")});
    EXPECT_NE(kelvo_headers.out.find("GNU_RELRO"), std::string::npos);
}

TEST(Samples, TheBundledSamplesAreWhatTheGeneratorMakes)
{
    ScratchDirectory directory;
    const std::string made = directory.file("new/folder");
    const ProcessResult result = run_process({MAKE_SAMPLES_BINARY, made});
    ASSERT_EQ(result.status, 0) << result.err;
    int compared = 0;
    for (const auto& entry : std::filesystem::directory_iterator(SAMPLES)) {
        SCOPED_TRACE(entry.path().filename());
        EXPECT_EQ(read_file(made + "/" + entry.path().filename().string()), read_file(entry.path().string()));
        ++compared;
    }
    EXPECT_EQ(compared, 5);
}

}  // namespace
