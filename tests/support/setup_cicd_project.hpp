#pragma once
// A project bound to a stack on the fake platform, in a real git
// repository whose origin is on one of the four forges, each played by its
// fake; and a run of `stacks setup-cicd` against them, with the forge's
// usual token variable and the flags that answer its provider questions.
#include <map>
#include <string>
#include <vector>

#include "support/cli_fixture.hpp"
#include "support/fake_bitbucket.hpp"
#include "support/fake_forgejo.hpp"
#include "support/fake_github.hpp"
#include "support/fake_gitlab.hpp"
#include "support/temp_dir.hpp"

namespace dz::testing {

// The platform side of every setup-cicd test: company 7 "Acme" with stack
// 42 "shop", whose pull token is "tok-abc".
void addSetupCICDStack(FakePlatform& fake);
// A docker on PATH in `bin`: setup-cicd only looks it up, never runs it.
void writeFakeDocker(const TempDir& bin);

enum class Forge { GitHub, GitLab, Forgejo, Bitbucket };

// What differs between the forges for the same project.
struct ForgeCase {
  Forge forge;
  std::string name;          // for test names
  std::string origin;        // the origin remote
  std::string pipelinePath;  // from the work tree's root
  std::string image;         // the registry image the pipeline pushes
  std::string releaseWord;   // the --trigger of the forge's second trigger
};

const ForgeCase& forgeCase(Forge forge);
const std::vector<Forge>& allForges();

class SetupCICDProject {
 public:
  static constexpr int64_t kCompany = 7;
  static constexpr int64_t kStack = 42;

  // The work tree is the fixture's project directory; the bound project
  // sits in `subdir` of it ("" for the root). The repository's first
  // branch is `branch`; nothing is committed until commitAll().
  explicit SetupCICDProject(Forge forge, const std::string& subdir = "", const std::string& branch = "main");

  const ForgeCase& forge() const { return forgeCase(forge_); }
  // The bound project's directory.
  std::filesystem::path projectDir() const;
  void write(const std::string& rel, const std::string& content) const;
  std::string read(const std::string& rel) const;
  void git(const std::vector<std::string>& args) const;
  void commitAll() const;

  // setup-cicd in the project directory. `vars` are set on top of the
  // forge's token variable; `interactive` drops --no-input and puts the
  // answers the forge's own questions need before `input`.
  CommandResult run(const std::vector<std::string>& args, const std::string& input = "",
                    const std::map<std::string, std::string>& vars = {}) const;
  CommandResult runInteractively(const std::vector<std::string>& args, const std::string& input) const;

  FakeStackData stackData();
  std::string pullEndpoint() const { return fx.fake.baseURL() + "/7/stacks/pull-with-token/tok-abc"; }

  CommandFixture fx;
  FakeGitHub gh;
  FakeGitLab gl;
  FakeForgejo fj;
  FakeBitbucket bb;

 private:
  Forge forge_;
  std::string subdir_;
  TempDir bin_;

  CommandResult runWith(std::vector<std::string> args, const std::string& input,
                        const std::map<std::string, std::string>& vars) const;
};

}  // namespace dz::testing
