// The programs as a package installs them: the files in their places, the
// installed programs running, the manuals well-formed; and the bundled
// samples as the generator makes them.
#include "sim/board_state.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/programs.hpp"
#include "support/texts.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>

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
    // The worked examples, in the doc folder's examples/ as libpng-dev keeps its own.
    for (const char* example : {"draw.c", "draw.py"}) {
        EXPECT_EQ(read_file(prefix.file("share/doc/liblumarca-dev/examples/") + example),
                  read_file(std::string(SOURCE_DIRECTORY) + "/docs/examples/" + example))
            << example;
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
    // The installed lumarca runs its verbs' programs from its folder of
    // libexec, not the build's.
    if (LUMARCA_SHOW_BUILT) {
        EXPECT_TRUE(std::filesystem::exists(prefix.file("libexec/lumarca/lumarca-show")));
        const std::vector<std::string> show = {
            "--board", prefix.file("test.board"), "show", "--format=symbols", "--size=8x3"};
        std::vector<std::string> installed = {prefix.file("bin/lumarca")};
        std::vector<std::string> built = {BUILD + "/lumarca-show"};
        installed.insert(installed.end(), show.begin(), show.end());
        built.insert(built.end(), show.begin(), show.end());
        const ProcessResult shown = run_process(installed);
        EXPECT_EQ(shown.status, 0) << shown.err;
        EXPECT_FALSE(shown.out.empty());
        EXPECT_EQ(shown.out, run_process(built).out);
        std::filesystem::remove(prefix.file("libexec/lumarca/lumarca-show"));
        EXPECT_EQ(run_process(installed).err,
                  "lumarca: show is in the package lumarca-show, which is not installed.\n"
                  "Install it (on Debian: sudo apt-get install lumarca-show).\n");
    }
    if (LUMARCA_RUN_BUILT) {
        ScratchDirectory::write_file(prefix.file("seven.com"), {0xB8, 0x07, 0x4C, 0xCD, 0x21});
        const ProcessResult ran = run_process(
            {prefix.file("bin/lumarca"), "--board", prefix.file("test.board"), "run", prefix.file("seven.com")});
        EXPECT_EQ(ran.err, "");
        EXPECT_EQ(ran.status, 7);
    }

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
    // Where the packages put the samples and the worked example, in FILES.
    const auto in_files = [](const std::string& page, const std::string& entry) {
        const std::size_t files = page.find("\n.SH FILES\n");
        const std::size_t at = page.find("\n.TP\n.I " + entry + "\n", files);
        return files != std::string::npos && at < page.find("\n.SH ", files + 1);
    };
    // The folders of the prefix installed to, a hyphen escaped as a page's.
    std::string data = prefix.file("share");
    for (std::size_t at = data.find('-'); at != std::string::npos; at = data.find('-', at + 2)) {
        data.insert(at, "\\");
    }
    EXPECT_TRUE(in_files(kelvo_page, data + "/doc/kelvo/examples/")) << kelvo_page;
    const std::string library_page = run_process({"gzip", "-dc", prefix.file("share/man/man3/lumarca.3.gz")}).out;
    EXPECT_TRUE(in_files(library_page, data + "/doc/liblumarca\\-dev/examples/draw.c"));
    EXPECT_EQ(kelvo_page.find("/usr/"), std::string::npos);
    EXPECT_EQ(library_page.find("/usr/"), std::string::npos);
}

// The README's order on a build of its own: the demo, then an install to a
// prefix of one's own with what the README says to set for it, then the
// installed programs, their completions and the worked example built
// against the installed library. The build is left unoptimised and
// without the tests (which the demo's own configuring keeps): what is
// checked is which targets the demo builds, the files cmake --install
// then finds.
TEST(Install, TheDemosBuildInstallsAndThePrefixWorksAsTheReadmeSays)
{
    if (KELVO_SANITIZED) {
        GTEST_SKIP() << "the plain build's tests build the demo";
    }
    if (!has_command("pkg-config") || !has_command("cc") ||
        !std::filesystem::exists("/usr/share/bash-completion/bash_completion")) {
        GTEST_SKIP() << "pkg-config, a C compiler or bash-completion is missing here (scripts/deps installs them)";
    }
    ScratchDirectory scratch;
    // The sources, without their builds.
    const std::string source = scratch.file("source");
    std::filesystem::create_directory(source);
    for (const auto& entry : std::filesystem::directory_iterator(SOURCE_DIRECTORY)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("build", 0) != 0 && name.rfind(".git", 0) != 0) {
            std::filesystem::create_symlink(entry.path(), source + "/" + name);
        }
    }
    const ProcessResult configured =
        run_process({"cmake", "-S", source, "-B", source + "/build", "-DCMAKE_BUILD_TYPE=Debug", "-DKELVO_TESTS=OFF"});
    ASSERT_EQ(configured.status, 0) << configured.out << configured.err;
    ProcessOptions options;
    options.working_directory = source;
    // A user's shell, with nothing of the prefix in it yet.
    options.environment = {{"CMAKE_BUILD_PARALLEL_LEVEL", "2"},
                           {"HOME", scratch.path()},
                           {"LUMARCA_BOARD", scratch.board()},
                           {"PKG_CONFIG_PATH", ""},
                           {"LD_LIBRARY_PATH", ""},
                           {"XDG_DATA_DIRS", ""},
                           {"XDG_DATA_HOME", ""},
                           {"BASH_COMPLETION_USER_DIR", ""}};
    const ProcessResult demo = run_process({"bash", "scripts/demo"}, options);
    ASSERT_EQ(demo.status, 0) << demo.out << demo.err;
    // kelvo's line of its own, then the demo's.
    EXPECT_EQ(demo.out, "\nThe board (" + source + "/build/demo.board) is drawn in " + source + "/build/demo.png\n");

    const std::string readme = read_file(std::string(SOURCE_DIRECTORY) + "/README.md");
    const std::size_t snippet = readme.find("```sh\nprefix=");
    ASSERT_NE(snippet, std::string::npos) << "the README shows no install to a prefix of one's own";
    const std::size_t begin = readme.find('\n', snippet) + 1;
    // The snippet as written, then what its shell now finds: the programs,
    // their completions and, where man is installed, their pages.
    const bool man = has_command("man");
    // The Python example finds the library the snippet installed, as the
    // C one was built against it.
    const bool python = has_command("python3");
    const std::string script = "unset MANPATH\n" + readme.substr(begin, readme.find("```", begin) - begin) +
                               "echo \"snippet: $?\"\n" + (python ? "python3 docs/examples/draw.py\n" : "") +
                               "command -v kelvo lumarca\n"
                               ". /usr/share/bash-completion/bash_completion\n"
                               "__load_completion kelvo && __load_completion lumarca && complete -p kelvo lumarca "
                               ">/dev/null && echo completions\n" +
                               (man ? "man -w kelvo lumarca\n" : "");
    const ProcessResult used = run_process({"bash", "-c", script}, options);
    const std::string prefix = scratch.file("opt/kelvo");
    const std::size_t checks = used.out.rfind("snippet: ");
    ASSERT_NE(checks, std::string::npos) << used.out << used.err;
    const std::string pages =
        man ? prefix + "/share/man/man1/kelvo.1.gz\n" + prefix + "/share/man/man1/lumarca.1.gz\n" : "";
    EXPECT_EQ(used.out.substr(checks),
              "snippet: 0\n" + std::string(python ? "rows 100 to 199 changed; pixel (150, 150) is FF0000\n" : "") +
                  prefix + "/bin/kelvo\n" + prefix + "/bin/lumarca\ncompletions\n" + pages)
        << used.err;
    EXPECT_EQ(used.status, 0);
    // The worked example drew its ramp on the board, checked as it read it back.
    EXPECT_TRUE(std::filesystem::exists(source + "/draw"));

    // The installed programs draw what the demo drew.
    const ProcessResult drawn =
        run_process({prefix + "/bin/kelvo", "-c", prefix + "/share/doc/kelvo/examples/wheel24.bmp"}, options);
    EXPECT_EQ(drawn.err, CLEAR_SCREEN);
    EXPECT_EQ(drawn.status, 0);
    const ProcessResult snapshot =
        run_process({prefix + "/bin/lumarca", "snapshot", scratch.file("board.png")}, options);
    EXPECT_EQ(snapshot.err, "");
    EXPECT_EQ(snapshot.status, 0);
    EXPECT_TRUE(read_file(scratch.file("board.png")) == read_file(source + "/build/demo.png"))
        << "the installed programs draw another picture than the demo's";
}

// The set-up as a user without root meets it, the demo's tools missing:
// without sudo it names the Debian packages to install as root and stops,
// running nothing; with sudo it installs them through it.
TEST(Install, TheSetUpWithoutRootNamesThePackagesOrUsesSudo)
{
    ScratchDirectory scratch;
    // A PATH of its own: no compiler, CMake or make, an apt-get that must
    // not run, and id saying a user's number.
    const std::string bin = scratch.file("bin");
    std::filesystem::create_directory(bin);
    const auto script = [&](const std::string& name, const std::string& text) {
        const std::string path = bin + "/" + name;
        scratch.write("bin/" + name, std::vector<std::uint8_t>(text.begin(), text.end()));
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    };
    script("id", "#!/bin/sh\necho 1000\n");
    script("apt-get", "#!/bin/sh\necho \"apt-get was run: $*\" >&2\nexit 99\n");
    ProcessOptions options;
    options.environment = {{"PATH", bin}};
    const std::string deps = std::string(SOURCE_DIRECTORY) + "/scripts/deps";
    const ProcessResult refused = run_process({"/bin/bash", deps, "demo"}, options);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err,
              "scripts/deps: missing here: g++ cmake make libpng-dev (Debian's names); not root and no "
              "sudo: as root, apt-get install g++ cmake make libpng-dev\n");
    EXPECT_EQ(refused.status, 1);
    // With sudo, which here notes what it was asked to run.
    script("sudo", "#!/bin/sh\necho \"$*\" >>\"" + scratch.file("sudo.log") + "\"\n");
    const ProcessResult installed = run_process({"/bin/bash", deps, "demo"}, options);
    EXPECT_EQ(installed.err, "scripts/deps: installing g++ cmake make libpng-dev\n");
    EXPECT_EQ(installed.status, 0);
    EXPECT_EQ(read_file(scratch.file("sudo.log")),
              "apt-get update -qq\nenv DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "
              "g++ cmake make "
              "libpng-dev\n");
}

// The board's library as another program builds against it: the worked
// example as installed, compiled with what pkg-config says of the
// installed library, draws and reads back.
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
         prefix.file("share/doc/liblumarca-dev/examples/draw.c"),
         prefix.file("draw")},
        options);
    ASSERT_EQ(built.status, 0) << built.err;
    const ProcessResult drawn = run_process({prefix.file("draw"), prefix.file("drawn.board")}, options);
    EXPECT_EQ(drawn.err, "");
    EXPECT_EQ(drawn.status, 0);
    // Linked statically, with what lumarca.pc says the archive needs: the
    // program needs no liblumarca to run.
    const ProcessResult built_static =
        run_process({"sh",
                     "-c",
                     "cc -std=c99 -Wall -Wextra -Werror" + sanitizers +
                         " \"$0\" $(pkg-config --cflags lumarca) -Wl,-Bstatic $(pkg-config --static --libs lumarca) "
                         "-Wl,-Bdynamic -o \"$1\"",
                     prefix.file("share/doc/liblumarca-dev/examples/draw.c"),
                     prefix.file("draw-static")},
                    options);
    ASSERT_EQ(built_static.status, 0) << built_static.err;
    // The archive needs nothing a package must pull in: no C++ runtime,
    // and of shared libraries only the C library's.
    const ProcessResult static_libs = run_process({"pkg-config", "--static", "--libs", "lumarca"}, options);
    EXPECT_EQ(static_libs.out, run_process({"pkg-config", "--libs", "lumarca"}, options).out);
    EXPECT_EQ(static_libs.out.find("-l", static_libs.out.find("-llumarca") + 1), std::string::npos) << static_libs.out;
    if (!KELVO_SANITIZED) {
        const ProcessResult needed =
            run_process({"sh", "-c", "readelf -d \"$0\" | grep NEEDED", prefix.file("draw-static")});
        EXPECT_EQ(needed.out,
                  " 0x0000000000000001 (NEEDED)             Shared library: [libc.so.6]\n"
                  " 0x0000000000000001 (NEEDED)             Shared library: [ld-linux-x86-64.so.2]\n");
    }
    const ProcessResult drawn_static = run_process({prefix.file("draw-static"), prefix.file("static.board")});
    EXPECT_EQ(drawn_static.err, "");
    EXPECT_EQ(drawn_static.status, 0);
    EXPECT_EQ(read_file(prefix.file("static.board")), read_file(prefix.file("drawn.board")));
    const ProcessResult status =
        run_process({LUMARCA, "--board", prefix.file("drawn.board"), "snapshot", prefix.file("drawn.png")});
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_TRUE(std::filesystem::exists(prefix.file("share/man/man3/lumarca.3.gz")));
    EXPECT_TRUE(std::filesystem::exists(prefix.file("include/lumarca.h")));
}

// The first line of what dpkg-query shows of a package, source:Package and
// source:Version as a Built-Using entry names them.
std::string source_of(const std::string& package)
{
    const std::string out =
        run_process({"dpkg-query", "--show", "--showformat=${source:Package} (= ${source:Version})\n", package}).out;
    return out.substr(0, out.find('\n'));
}

// Each package's version: the programs' with the revision of the
// changelog's top entry, the library's its own.
std::string version_of(const std::string& package)
{
    return package.rfind("liblumarca", 0) == 0 ? LIBRARY_VERSION : PROGRAMS_PACKAGE_VERSION;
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
    // The viewer, the board's utility, the library, and what building with
    // the library takes; each file in its package alone.
    struct Package {
        std::string name;
        std::vector<std::string> files;
    };
    const std::string libdir = "./usr/" + std::string(INSTALL_LIBDIR);
    std::vector<Package> packages = {
        {"kelvo",
         {"./usr/bin/kelvo",
          "./usr/share/man/man1/kelvo.1.gz",
          "./usr/share/doc/kelvo/copyright",
          "./usr/share/doc/kelvo/changelog.Debian.gz",
          "./usr/share/doc/kelvo/examples/wheel24.bmp",
          "./usr/share/lintian/overrides/kelvo",
          "./usr/share/bash-completion/completions/kelvo"}},
        {"lumarca",
         {"./usr/bin/lumarca",
          "./usr/share/man/man1/lumarca.1.gz",
          "./usr/share/doc/lumarca/copyright",
          "./usr/share/doc/lumarca/changelog.Debian.gz",
          "./usr/share/bash-completion/completions/lumarca"}},
        {"liblumarca0",
         {libdir + "/liblumarca.so.0.6.0",
          libdir + "/liblumarca.so.0 -> liblumarca.so.0.6.0",
          "./usr/share/doc/liblumarca0/copyright",
          "./usr/share/doc/liblumarca0/changelog.gz",
          "./usr/share/lintian/overrides/liblumarca0"}},
        {"liblumarca-dev",
         {"./usr/include/lumarca.h",
          libdir + "/liblumarca.so -> liblumarca.so.0",
          libdir + "/liblumarca.a",
          libdir + "/pkgconfig/lumarca.pc",
          "./usr/share/man/man3/lumarca.3.gz",
          "./usr/share/doc/liblumarca-dev/copyright",
          "./usr/share/doc/liblumarca-dev/changelog.gz",
          "./usr/share/doc/liblumarca-dev/lumarca.supp",
          "./usr/share/doc/liblumarca-dev/examples/draw.c",
          "./usr/share/doc/liblumarca-dev/examples/draw.py"}},
    };
    // Each verb that needs a library of its own, in a package of its own.
    const std::vector<std::pair<std::string, bool>> verb_packages = {
        {"view", LUMARCA_VIEW_BUILT}, {"show", LUMARCA_SHOW_BUILT}, {"run", LUMARCA_RUN_BUILT}};
    for (const auto& [verb, built] : verb_packages) {
        if (built) {
            packages.push_back({"lumarca-" + verb,
                                {"./usr/libexec/lumarca/lumarca-" + verb,
                                 "./usr/share/doc/lumarca-" + verb + "/copyright",
                                 "./usr/share/doc/lumarca-" + verb + "/changelog.Debian.gz"}});
        }
    }
#ifdef KELVO_EXE
    // The viewer for DOS, the same for every machine, in a package of its own.
    packages.push_back({"kelvo-dos",
                        {"./usr/share/kelvo/dos/kelvo.exe",
                         "./usr/share/doc/kelvo-dos/copyright",
                         "./usr/share/doc/kelvo-dos/changelog.Debian.gz"}});
#endif
    std::map<std::string, std::string> files;     // the packages' files, by package
    std::map<std::string, std::string> contents;  // and what each holds
    for (const Package& expected : packages) {
        for (const auto& entry : std::filesystem::directory_iterator(output.path())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(expected.name + "_" + version_of(expected.name) + "_", 0) == 0 &&
                entry.path().extension() == ".deb") {
                files[expected.name] = entry.path().string();
            }
        }
        ASSERT_EQ(files.count(expected.name), 1u) << expected.name;
        contents[expected.name] = run_process({"dpkg-deb", "--contents", files[expected.name]}).out;
    }
    for (const Package& expected : packages) {
        for (const std::string& path : expected.files) {
            for (const Package& other : packages) {
                const bool held = contents[other.name].find(" " + path + "\n") != std::string::npos;
                EXPECT_EQ(held, other.name == expected.name) << path << " in " << other.name;
            }
        }
        // kelvo records its traces itself: no second program beside it;
        // only lumarca's verbs' programs are in libexec.
        EXPECT_EQ(contents[expected.name].find("libexec") != std::string::npos, expected.name.rfind("lumarca-", 0) == 0)
            << contents[expected.name];
    }
    const auto field = [&](const std::string& package, const std::string& name) {
        return run_process({"dpkg-deb", "--field", files[package], name}).out;
    };
    // kelvo, linked statically where the C library can be, needs nothing
    // installed; lumarca only libpng, for its PNG files, and each of its
    // verbs' programs the library of its window, its terminal picture or
    // its CPU emulator.
    if (KELVO_STATIC) {
        EXPECT_EQ(run_process({"readelf", "-d", KELVO}).out.find("(NEEDED)"), std::string::npos);
        const std::string kelvo_control = run_process({"dpkg-deb", "--field", files["kelvo"]}).out;
        EXPECT_EQ(kelvo_control.find("Depends:"), std::string::npos) << kelvo_control;
    }
    EXPECT_EQ(field("kelvo", "Recommends"), "lumarca (= " PROGRAMS_PACKAGE_VERSION ")\n");
    for (const Package& package : packages) {
        EXPECT_EQ(field(package.name, "Version"), version_of(package.name) + "\n") << package.name;
        // The programs serve any architecture's programs; the library's
        // packages install beside those of other architectures.
        EXPECT_EQ(field(package.name, "Multi-Arch"), package.name.rfind("liblumarca", 0) == 0 ? "same\n" : "foreign\n")
            << package.name;
    }
    const auto needs = [&](const std::string& package) {
        std::vector<std::string> found;
        std::istringstream depends(field(package, "Depends"));
        for (std::string dependency; std::getline(depends >> std::ws, dependency, ',');) {
            for (const std::string library : {"libsdl2", "libchafa", "libpng", "libunicorn", "libglib", "lumarca "}) {
                if (dependency.rfind(library, 0) == 0) {
                    found.push_back(library);
                }
            }
        }
        std::sort(found.begin(), found.end());
        return found;
    };
    EXPECT_EQ(needs("lumarca"), std::vector<std::string>{"libpng"}) << field("lumarca", "Depends");
    std::string suggested;
    for (const auto& [verb, built] : verb_packages) {
        suggested += built ? (suggested.empty() ? "lumarca-" : ", lumarca-") + verb : "";
    }
    EXPECT_EQ(field("lumarca", "Suggests"), suggested + "\n");
    const std::vector<std::pair<std::string, std::vector<std::string>>> verb_needs = {
        {"view", {"libpng", "libsdl2", "lumarca "}},
        {"show", {"libchafa", "libglib", "libpng", "lumarca "}},
        {"run", {"libpng", "libunicorn", "lumarca "}}};
    for (std::size_t i = 0; i < verb_needs.size(); ++i) {
        if (verb_packages[i].second) {
            const std::string package = "lumarca-" + verb_needs[i].first;
            EXPECT_EQ(needs(package), verb_needs[i].second) << field(package, "Depends");
            EXPECT_NE(field(package, "Depends").find("lumarca (= " PROGRAMS_PACKAGE_VERSION ")"), std::string::npos);
        }
    }
#ifdef KELVO_EXE
    EXPECT_EQ(field("kelvo-dos", "Architecture"), "all\n");
    EXPECT_EQ(field("kelvo-dos", "Depends"), "\n");  // no field
    if (LUMARCA_RUN_BUILT) {
        EXPECT_EQ(field("lumarca-run", "Suggests"), "kelvo-dos\n");
    }
#endif
    // What kelvo holds of the C and C++ libraries, by their source packages.
    if (KELVO_HARDENED && std::string(GCC_MAJOR_VERSION) != "" && has_command("dpkg-query")) {
        const std::string gcc = source_of("libstdc++-" + std::string(GCC_MAJOR_VERSION) + "-dev");
        EXPECT_EQ(field("kelvo", "Built-Using"),
                  KELVO_STATIC ? gcc + ", " + source_of("libc6-dev") + "\n" : gcc + "\n");
    }
    for (const std::string library : {"liblumarca0", "liblumarca-dev"}) {
        EXPECT_EQ(field(library, "Multi-Arch"), "same\n") << library;
    }
    EXPECT_EQ(field("liblumarca-dev", "Depends"), "liblumarca0 (= " LIBRARY_VERSION ")\n");
    const ProcessResult shlibs =
        run_process({"sh", "-c", "dpkg-deb --ctrl-tarfile \"$0\" | tar -xO ./shlibs ./triggers", files["liblumarca0"]});
    EXPECT_EQ(shlibs.out, "liblumarca 0 liblumarca0 (>= " LIBRARY_VERSION ")\nactivate-noawait ldconfig\n");
    // Each symbol needs the library version that added it: a version of
    // the library's own, never above this one's, and the first calls those
    // of the first library.
    const std::string symbols =
        run_process({"sh", "-c", "dpkg-deb --ctrl-tarfile \"$0\" | tar -xO ./symbols", files["liblumarca0"]}).out;
    std::istringstream symbol_lines(symbols);
    int versioned = 0;
    for (std::string line; std::getline(symbol_lines, line);) {
        if (line.rfind(" lumarca_", 0) != 0 && line.rfind(" LUMARCA_", 0) != 0) {
            continue;
        }
        const std::string node = line.substr(line.find('@') + 1, line.rfind(' ') - line.find('@') - 1);
        const std::string version = line.substr(line.rfind(' ') + 1);
        // LUMARCA_0 came with the first library, 0.3; LUMARCA_0.N with 0.N.0.
        EXPECT_EQ(version, node == "LUMARCA_0" ? "0.3" : node.substr(std::strlen("LUMARCA_")) + ".0") << line;
        EXPECT_EQ(run_process({"dpkg", "--compare-versions", version, "le", LIBRARY_VERSION}).status, 0) << line;
        ++versioned;
    }
    EXPECT_GE(versioned, 20) << symbols;
    EXPECT_NE(symbols.find(" lumarca_open@LUMARCA_0 0.3\n"), std::string::npos) << symbols;
    // The packaged pages name the folders the packages install to.
    const std::string packaged_page =
        run_process({"sh",
                     "-c",
                     "dpkg-deb --fsys-tarfile \"$0\" | tar -xO ./usr/share/man/man1/kelvo.1.gz | gzip -dc",
                     files["kelvo"]})
            .out;
    EXPECT_NE(packaged_page.find("\n.B \"cp /usr/share/doc/kelvo/examples/*.bmp .\"\n"), std::string::npos)
        << packaged_page;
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
    for (const Package& package : packages) {
        lintian.push_back(files[package.name]);
    }
    const ProcessResult checked = run_process(lintian);
    EXPECT_EQ(checked.out, "");
    EXPECT_EQ(checked.status, 0) << checked.err;
    if (!hardened) {
        return;
    }
    // kelvo's own functions check their stacks too: the exit's for lost
    // output, which formats its line in an array.
    const ProcessResult disassembled = run_process({"objdump", "-d", "-C", "--no-show-raw-insn", KELVO});
    std::set<std::string> stack_checked;
    std::istringstream lines(disassembled.out);
    std::string function;
    for (std::string line; std::getline(lines, line);) {
        if (line.size() > 2 && line.back() == ':' && line.find(" <") != std::string::npos) {
            function = line.substr(line.find(" <") + 2);
        } else if (line.find("call") != std::string::npos && line.find("<__stack_chk_fail") != std::string::npos) {
            stack_checked.insert(function.substr(0, function.find('(')));
        }
    }
    EXPECT_EQ(stack_checked.count("report_lost_output"), 1u) << "kelvo's code has no stack protector";
    if (!has_command("hardening-check")) {
        return;
    }
    ScratchDirectory unpacked;
    for (const std::string package : {"kelvo", "lumarca", "liblumarca0"}) {
        ASSERT_EQ(run_process({"dpkg-deb", "-x", files[package], unpacked.path()}).status, 0);
    }
    // Control-flow protection needs every object of a program marked, the
    // C library's start files among them: where they are not (Debian 12),
    // no program can have it.
    std::vector<std::string> hardening_check = {"hardening-check"};
    const std::string start_file = run_process({"cc", "-print-file-name=crti.o"}).out;
    const ProcessResult start_notes = run_process({"readelf", "-n", start_file.substr(0, start_file.find('\n'))});
    if (start_notes.out.find("x86 feature: IBT, SHSTK") == std::string::npos) {
        hardening_check.push_back("--nocfprotection");
    }
    for (const std::string file : {"usr/bin/lumarca", INSTALL_LIBDIR "/liblumarca.so.0.6.0"}) {
        SCOPED_TRACE(file);
        std::vector<std::string> arguments = hardening_check;
        arguments.push_back(unpacked.file(file.rfind("usr/", 0) == 0 ? file : "usr/" + file));
        const ProcessResult hardening = run_process(arguments);
        EXPECT_EQ(hardening.status, 0) << hardening.out;
        for (const std::string line :
             {" Stack protected: yes\n", " Read-only relocations: yes\n", " Immediate binding: yes\n"}) {
            EXPECT_NE(hardening.out.find(line), std::string::npos) << line << hardening.out;
        }
        EXPECT_NE(hardening.out.find(" Fortify Source functions: yes"), std::string::npos) << hardening.out;
    }
    // Inside a static program hardening-check sees nothing; its dynamic
    // section shows the binding and the position independence.
    const ProcessResult kelvo = run_process({"readelf", "-d", unpacked.file("usr/bin/kelvo")});
    EXPECT_NE(kelvo.out.find("Flags: NOW PIE"), std::string::npos) << kelvo.out;
    const ProcessResult kelvo_headers = run_process({"readelf", "-lW", unpacked.file("usr/bin/kelvo")});
    EXPECT_NE(kelvo_headers.out.find("GNU_RELRO"), std::string::npos);
}

// Two builds of one commit, each from a source folder and a build folder
// of its own, give packages alike byte for byte, every file's time the
// last commit's.
TEST(Install, TwoBuildsOfOneCommitGiveTheSamePackages)
{
    if (KELVO_SANITIZED) {
        GTEST_SKIP() << "the plain build's tests build the packages again";
    }
    if (!has_command("dpkg-deb") || !has_command("dpkg-shlibdeps") || !has_command("git")) {
        GTEST_SKIP() << "no Debian packaging tools or no git here";
    }
    ProcessOptions in_utc;
    in_utc.environment = {{"TZ", "UTC"}};
    const ProcessResult commit_time = run_process(
        {"git", "-C", SOURCE_DIRECTORY, "log", "-1", "--format=%cd", "--date=format-local:%Y-%m-%d %H:%M"}, in_utc);
    if (commit_time.status != 0) {
        GTEST_SKIP() << "the sources are no git checkout";
    }
    ScratchDirectory scratch;
    // The sources (their git folder too), without their builds.
    const std::string source = scratch.file("source");
    std::filesystem::create_directory(source);
    for (const auto& entry : std::filesystem::directory_iterator(SOURCE_DIRECTORY)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("build", 0) != 0) {
            std::filesystem::create_symlink(entry.path(), source + "/" + name);
        }
    }
    const std::string other_build = scratch.file("build");
    ProcessOptions options;
    options.environment = {{"CMAKE_BUILD_PARALLEL_LEVEL", "2"}, {"TZ", "UTC"}};
    const ProcessResult configured =
        run_process({"cmake", "-S", source, "-B", other_build, "-DKELVO_TESTS=OFF"}, options);
    ASSERT_EQ(configured.status, 0) << configured.out << configured.err;
    const ProcessResult built = run_process({"cmake", "--build", other_build, "--target", "installed"}, options);
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    // Made by cpack as the README says, once from each build.
    std::map<std::string, std::string> made[2];
    const std::string builds[2] = {BUILD, other_build};
    for (int i = 0; i < 2; ++i) {
        const std::string output = scratch.file("packages" + std::to_string(i));
        ProcessOptions packing = options;
        packing.working_directory = builds[i];
        const ProcessResult packed = run_process({"cpack", "-G", "DEB", "-B", output}, packing);
        ASSERT_EQ(packed.status, 0) << packed.out << packed.err;
        for (const auto& entry : std::filesystem::directory_iterator(output)) {
            if (entry.path().extension() == ".deb") {
                made[i][entry.path().filename().string()] = read_file(entry.path().string());
            }
        }
    }
    // The four, and the packages of the verbs and of kelvo.exe where built.
    EXPECT_GE(made[0].size(), 4u);
    EXPECT_EQ(made[1].size(), made[0].size());
    for (const auto& [name, bytes] : made[0]) {
        SCOPED_TRACE(name);
        ASSERT_EQ(made[1].count(name), 1u);
        EXPECT_TRUE(made[1][name] == bytes) << "the two builds' packages differ";
    }
    const std::string kelvo = scratch.file("packages0/kelvo_" PROGRAMS_PACKAGE_VERSION "_") +
                              run_process({"dpkg", "--print-architecture"}).out;
    const ProcessResult listed =
        run_process({"dpkg-deb", "--contents", kelvo.substr(0, kelvo.size() - 1) + ".deb"}, options);
    const std::string when = commit_time.out.substr(0, commit_time.out.find('\n'));
    std::istringstream lines(listed.out);
    int files = 0;
    for (std::string line; std::getline(lines, line); ++files) {
        EXPECT_NE(line.find(" " + when + " ./"), std::string::npos) << line;
    }
    EXPECT_GE(files, 10) << listed.out << listed.err;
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
