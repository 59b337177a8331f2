#include "support/setup_cicd_project.hpp"

#include <filesystem>

#include "forge/bitbucket.hpp"
#include "support/tool_checks.hpp"

namespace dz::testing {

namespace {

const std::string kPackages(forge::kBitbucketPackagesHost);

}  // namespace

void addSetupCICDStack(FakePlatform& fake) {
  fake.withState([](FakeState& s) {
    s.addCompany(SetupCICDProject::kCompany, "Acme");
    s.addStack(SetupCICDProject::kCompany,
               json::Object{{"id", SetupCICDProject::kStack}, {"name", "shop"}, {"pull_token", "tok-abc"}});
  });
}

void writeFakeDocker(const TempDir& bin) {
  bin.write("docker", "#!/bin/sh\nexit 0\n");
  std::filesystem::permissions(bin / "docker", std::filesystem::perms(0755));
}

const ForgeCase& forgeCase(Forge forge) {
  static const std::map<Forge, ForgeCase> cases{
      {Forge::GitHub,
       {Forge::GitHub, "GitHub", "git@github.com:Acme/Shop.git", ".github/workflows/release.yml", "ghcr.io/acme/shop",
        "release"}},
      {Forge::GitLab,
       {Forge::GitLab, "GitLab", "git@gitlab.com:acme/shop.git", ".gitlab-ci.yml", "registry.gitlab.com/acme/shop/app",
        "tag"}},
      {Forge::Forgejo,
       {Forge::Forgejo, "Forgejo", "https://git.example.com:3000/acme/shop.git", ".forgejo/workflows/release.yml",
        "git.example.com:3000/acme/shop", "release"}},
      {Forge::Bitbucket,
       {Forge::Bitbucket, "Bitbucket", "git@bitbucket.org:acme/shop.git", "bitbucket-pipelines.yml",
        kPackages + "/acme/shop", "tag"}},
  };
  return cases.at(forge);
}

const std::vector<Forge>& allForges() {
  static const std::vector<Forge> all{Forge::GitHub, Forge::GitLab, Forge::Forgejo, Forge::Bitbucket};
  return all;
}

SetupCICDProject::SetupCICDProject(Forge forge, const std::string& subdir, const std::string& branch)
    : forge_(forge), subdir_(subdir) {
  addSetupCICDStack(fx.fake);
  auto cfg = fx.readConfig();
  cfg.GitHubToken = "gh-stored";
  config::Save(fx.env(), cfg);
  gh.addToken("gh-stored", "octo");
  gl.addToken("glpat-good", "dev");
  gl.addProject("acme/shop", "registry.gitlab.com/acme/shop");
  fj.addToken("fj-token", "dev");
  fj.addRepository("acme/shop");
  bb.addRepository("acme/shop");
  writeFakeDocker(bin_);

  write("Dockerfile", "FROM scratch\n");
  write("docker-compose.talvo.yml", "services:\n  web:\n    image: app:latest\n");
  write(".talvostate", R"({"service":"stack","active-target":"default","targets":{"default":{"company_id":7,)"
                       R"("stack_id":42,"stack_name":"shop"}}})");
  runGit(fx.project().path(), fx.env(), {"init", "-q", "-b", branch});
  runGit(fx.project().path(), fx.env(), {"remote", "add", "origin", this->forge().origin});
}

std::filesystem::path SetupCICDProject::projectDir() const {
  return subdir_.empty() ? fx.project().path() : fx.project() / subdir_;
}

void SetupCICDProject::write(const std::string& rel, const std::string& content) const {
  fx.project().write(subdir_.empty() ? rel : subdir_ + "/" + rel, content);
}

std::string SetupCICDProject::read(const std::string& rel) const {
  return fx.project().read(subdir_.empty() ? rel : subdir_ + "/" + rel);
}

void SetupCICDProject::git(const std::vector<std::string>& args) const { runGit(projectDir(), fx.env(), args); }

void SetupCICDProject::commitAll() const {
  git({"add", "-A"});
  git({"-c", "user.name=t", "-c", "user.email=t@example.com", "commit", "-q", "-m", "work"});
}

CommandResult SetupCICDProject::run(const std::vector<std::string>& args, const std::string& input,
                                    const std::map<std::string, std::string>& vars) const {
  std::vector<std::string> full{"--no-input"};
  full.insert(full.end(), args.begin(), args.end());
  return runWith(full, input, vars);
}

CommandResult SetupCICDProject::runInteractively(const std::vector<std::string>& args, const std::string& input) const {
  // Bitbucket asks where images go before anything else it asks.
  return runWith(args, forge_ == Forge::Bitbucket ? "1\n" + input : input, {});
}

CommandResult SetupCICDProject::runWith(std::vector<std::string> args, const std::string& input,
                                        const std::map<std::string, std::string>& vars) const {
  CommandSetup setup;
  setup.env = fx.env();
  setup.env.set("PATH", bin_.path().string() + ":/usr/local/bin:/usr/bin:/bin");
  setup.cwd = projectDir();
  setup.input = input;
  setup.clock = fx.clock;
  ServiceAddresses a = unreachableAddresses();
  std::vector<std::string> full{"stacks", "setup-cicd"};
  switch (forge_) {
    case Forge::GitHub:
      a.githubAPI = gh.baseURL();
      a.githubWeb = gh.baseURL();
      break;
    case Forge::GitLab:
      a.gitlabAPI = gl.baseURL();
      setup.env.set("GITLAB_TOKEN", "glpat-good");
      full.insert(full.end(), {"--runner", "cloud"});
      break;
    case Forge::Forgejo:
      a.forgejoAPI = fj.baseURL();
      setup.env.set("FORGEJO_TOKEN", "fj-token");
      full.insert(full.end(), {"--provider", "forgejo", "--runner", "docker"});
      break;
    case Forge::Bitbucket:
      a.bitbucketAPI = bb.baseURL();
      setup.env.set("BITBUCKET_TOKEN", "bb-token");
      setup.env.set("BITBUCKET_EMAIL", "me@acme.example");
      full.insert(full.end(), {"--runner", "cloud", "--bitbucket-packages-ready"});
      break;
  }
  for (const auto& [k, v] : vars) setup.env.set(k, v);
  setup.addresses = a;
  full.insert(full.end(), args.begin(), args.end());
  return runCommand(full, setup);
}

FakeStackData SetupCICDProject::stackData() {
  return fx.fake.withState([](FakeState& s) { return s.stackData[kStack]; });
}

}  // namespace dz::testing
