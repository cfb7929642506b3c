// The shipped libmatte.so: what it exports, what it imports, and that the service functions it
// calls are whichever ones the process loaded first.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <matte/matte.h>
#include "services/memory/memory_services.h"

namespace {

std::set<std::string> command_lines(const std::string& command) {
  std::set<std::string> lines;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return lines;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
      text.pop_back();
    if (!text.empty()) lines.insert(text);
  }
  pclose(pipe);
  return lines;
}

// Function names declared in a header with the given export macro.
std::set<std::string> declared_functions(const std::string& headers, const std::string& macro) {
  std::set<std::string> names;
  std::string path;
  std::istringstream paths(headers);
  const std::regex declaration(macro + R"(\s+(?:int|long|void)\s+(\w+)\s*\()");
  while (paths >> path) {
    std::ifstream file(path);
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    for (std::sregex_iterator it(text.begin(), text.end(), declaration), end; it != end; ++it)
      names.insert((*it)[1]);
  }
  return names;
}

TEST(SharedLibrary, ExportsExactlyTheOperationsOfItsHeader) {
  const auto exported = command_lines(std::string(MATTE_NM " -D --defined-only ") +
                                      MATTE_LIBRARY_PATH + " | awk '{print $3}'");
  const auto declared = declared_functions(MATTE_PUBLIC_HEADER, "MATTE_API");
  ASSERT_EQ(declared.size(), 18u);
  // The library defines exactly the 18 operations of matte.h: no helper, no stub, no omission.
  for (const auto& name : exported)
    EXPECT_TRUE(declared.count(name)) << "exports " << name;
  for (const auto& name : declared)
    EXPECT_TRUE(exported.count(name)) << "misses " << name;
}

TEST(SharedLibrary, LeavesTheServiceFunctionsToTheDynamicLinker) {
  const auto services = declared_functions(MATTE_SERVICE_HEADERS, "MATTE_SERVICE_API");
  ASSERT_EQ(services.size(), 14u);
  const auto undefined = command_lines(std::string(MATTE_NM " -D --undefined-only ") +
                                       MATTE_LIBRARY_PATH + " | awk '{print $2}'");
  const auto defined = command_lines(std::string(MATTE_NM " -D --defined-only ") +
                                     MATTE_LIBRARY_PATH + " | awk '{print $3}'");
  for (const auto& name : services)
    EXPECT_FALSE(defined.count(name)) << name << " is built in";
  EXPECT_TRUE(undefined.count("GetBufferInfo"));
  EXPECT_TRUE(undefined.count("LockBuffer"));
  EXPECT_TRUE(undefined.count("ReportError"));
  // Nothing but the C and C++ runtimes is a dependency.
  const auto needed = command_lines(std::string(MATTE_READELF " -d ") + MATTE_LIBRARY_PATH +
                                    " | grep NEEDED | sed 's/.*\\[\\(.*\\)\\]/\\1/'");
  for (const auto& library : needed)
    EXPECT_TRUE(std::regex_match(library, std::regex(R"(lib(c|m|gcc_s|stdc\+\+)\.so.*)")))
        << "depends on " << library;
}

TEST(SharedLibrary, CallsNoneOfItsOwnExportsThroughTheDynamicLinker) {
  // An export called from inside the library through its exported name (a PLT entry, or a
  // dynamic relocation that the loader binds) would reach a host's function of the same name when
  // one is loaded first. Every relocation is listed; none may name an export.
  const auto declared = declared_functions(MATTE_PUBLIC_HEADER, "MATTE_API");
  ASSERT_EQ(declared.size(), 18u);
  const auto relocations = command_lines(std::string(MATTE_READELF " -rW ") + MATTE_LIBRARY_PATH);
  ASSERT_FALSE(relocations.empty());
  const std::regex symbol(R"(^\s*[0-9a-f]+\s+[0-9a-f]+\s+\S+\s+[0-9a-f]+\s+(\w+))");
  std::size_t named = 0;
  for (const auto& line : relocations) {
    std::smatch match;
    if (!std::regex_search(line, match, symbol)) continue;
    ++named;
    EXPECT_FALSE(declared.count(match[1])) << "relocation against " << match[1] << ": " << line;
  }
  // The service functions are reached through relocations of their own, so the pattern sees some.
  EXPECT_GE(named, 14u);
  const auto calls = command_lines(std::string(MATTE_OBJDUMP " -d ") + MATTE_LIBRARY_PATH +
                                   " | grep -o '<[A-Za-z0-9_]*@plt>' | tr -d '<>'");
  EXPECT_FALSE(calls.empty());
  for (const auto& name : declared)
    EXPECT_FALSE(calls.count(name + "@plt")) << name << " is called through the PLT";
}

TEST(SharedLibrary, CallsTheServicesThatWereLoadedFirst) {
  using Counter = long (*)();
  auto replacement_calls =
      reinterpret_cast<Counter>(dlsym(RTLD_DEFAULT, "ReplacementServiceCalls"));
  ASSERT_NE(replacement_calls, nullptr) << "run with the replacement services in LD_PRELOAD";
  MemReset();
  BufferHandle source = 0, destination = 0;
  ASSERT_EQ(MemCreateBuffer(&source, 8, 2, 1, 1, 1), 1);
  ASSERT_EQ(MemCreateBuffer(&destination, 8, 2, 1, 1, 1), 1);
  const long before = replacement_calls();
  MemFailNthCall(MEM_LOCK_BUFFER, 1);
  EXPECT_EQ(MaskOp(source, destination, 0), 0);
  // GetBufferInfo, GetBufferSize, the failed LockBuffer and the ReportError all went through it.
  EXPECT_GE(replacement_calls() - before, 4);
  EXPECT_EQ(MemErrorReportCount(), 1);
  MemReset();
}

}  // namespace
