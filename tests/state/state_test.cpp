#include "state/state.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "support/expect.hpp"
#include "support/temp_dir.hpp"

namespace dz::state {
namespace {

namespace fs = std::filesystem;
using dz::testing::TempDir;
using Names = std::vector<std::string>;

using dz::testing::messageOf;
using dz::testing::modeOf;

struct StateFixture : ::testing::Test {
  TempDir tmp;
  fs::path path = tmp / ".talvostate";

  void writeState(const std::string& text) const { tmp.write(".talvostate", text); }
  std::string stateText() const { return tmp.read(".talvostate"); }
  std::shared_ptr<File> load() const { return LoadFileFrom(path); }
};

TEST_F(StateFixture, MissingFileLoadsFreshAndWritesNothing) {
  auto file = load();
  EXPECT_EQ(file->Path(), path);
  EXPECT_EQ(file->ServiceName(), "stack");
  EXPECT_EQ(file->ActiveTarget, "default");
  EXPECT_EQ(file->TargetNames(), Names{"default"});
  EXPECT_TRUE(file->Empty());
  EXPECT_EQ(file->Target()->TargetName(), "default");
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST_F(StateFixture, LegacyFlatFileIsMigratedAtOnce) {
  writeState(R"({"stack_id": 5, "company_id": 3})");
  auto file = load();
  EXPECT_EQ(file->Target("default")->StackID, 5);
  EXPECT_EQ(stateText(), R"({
  "service": "stack",
  "active-target": "default",
  "targets": {
    "default": {
      "company_id": 3,
      "stack_id": 5,
      "ssh": {}
    }
  }
})");
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(tmp.read(".gitignore"), ".talvostate\n");
}

TEST_F(StateFixture, ServiceIsNormalisedAndOnlyAMissingOneRewritten) {
  struct Case {
    const char* text;
    const char* service;
    bool rewritten;
  } cases[] = {
      {R"({"targets": {"default": {"page_id": 4}}})", "stack", true},
      {R"({"service": "PAGE", "targets": {"default": {"page_id": 4}}})", "page", false},
      {R"({"service": " page ", "targets": {}})", "page", false},
      {R"({"service": "website", "targets": {}})", "stack", false},
      {R"({"service": "", "targets": null})", "stack", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir dir;
    dir.write(".talvostate", c.text);
    auto file = LoadFileFrom(dir / ".talvostate");
    EXPECT_EQ(file->ServiceName(), c.service);
    EXPECT_EQ(file->Service, c.service);
    EXPECT_EQ(dir.read(".talvostate") != c.text, c.rewritten);
    EXPECT_EQ(fs::exists(dir / ".gitignore"), c.rewritten);
  }
}

TEST_F(StateFixture, TargetNamesAreTrimmedAndCompleted) {
  writeState(R"({"service": "stack", "active-target": " staging ", "targets": {
      " staging ": {"stack_id": 1}, "prod\u00a0": {"stack_id": 2}, "  ": {"stack_id": 3},
      "qa": null, "prod": {"stack_id": 4}}})");
  auto file = load();
  EXPECT_EQ(file->TargetNames(), (Names{"default", "prod", "qa", "staging"}));
  EXPECT_EQ(file->Target("staging")->StackID, 1);
  EXPECT_EQ(file->Target("prod")->StackID, 4);  // the padded duplicate is dropped
  EXPECT_TRUE(file->Target("qa")->Empty());
  EXPECT_EQ(file->ActiveTarget, "staging");
}

TEST_F(StateFixture, ActiveTargetFallsBackToDefault) {
  for (const char* active : {"missing", "", "   "}) {
    SCOPED_TRACE(active);
    writeState(std::string(R"({"service": "stack", "active-target": ")") + active +
               R"(", "targets": {"staging": {}}})");
    auto file = load();
    EXPECT_EQ(file->ActiveTarget, "default");
    EXPECT_EQ(file->SelectedTargetName(), "default");
  }
}

TEST_F(StateFixture, TargetNamesAreSortedByBytes) {
  writeState(R"({"service": "stack", "targets": {"staging": {}, "default": {}, "prod": {}, "Zeta": {}}})");
  EXPECT_EQ(load()->TargetNames(), (Names{"Zeta", "default", "prod", "staging"}));
}

TEST_F(StateFixture, SelectingTargets) {
  writeState(R"({"service": "stack", "active-target": "staging",
                 "targets": {"staging": {"stack_id": 1}, "default": {"stack_id": 2}}})");
  auto file = load();
  EXPECT_EQ(file->SelectedTargetName(""), "staging");
  EXPECT_EQ(file->SelectedTargetName(" default "), "default");
  EXPECT_EQ(file->SelectedTargetName("new"), "new");
  EXPECT_EQ(file->TargetNames(), (Names{"default", "staging"}));  // selecting creates nothing

  EXPECT_EQ(file->Target()->StackID, 1);
  auto fresh = file->Target(" new ");
  EXPECT_EQ(fresh->TargetName(), "new");
  EXPECT_TRUE(fresh->Empty());
  EXPECT_EQ(file->TargetNames(), (Names{"default", "new", "staging"}));  // in memory only
  EXPECT_EQ(stateText().find("new"), std::string::npos);
}

TEST_F(StateFixture, SetActiveTarget) {
  auto file = load();
  EXPECT_EQ(messageOf([&] { file->SetActiveTarget(" \t"); }), "target name cannot be empty");
  file->SetActiveTarget(" prod ");
  EXPECT_EQ(file->ActiveTarget, "prod");
  EXPECT_EQ(file->TargetNames(), (Names{"default", "prod"}));
  EXPECT_FALSE(fs::exists(path));  // not saved
}

TEST_F(StateFixture, RemoveTarget) {
  writeState(R"({"service": "stack", "active-target": "staging",
                 "targets": {"staging": {"stack_id": 1}, "default": {"stack_id": 2, "company_id": 5}}})");
  auto file = load();
  file->RemoveTarget("default");
  EXPECT_EQ(file->TargetNames(), (Names{"default", "staging"}));
  EXPECT_TRUE(file->Target("default")->Empty());
  EXPECT_EQ(file->ActiveTarget, "staging");

  file->RemoveTarget("");  // the active one
  EXPECT_EQ(file->TargetNames(), Names{"default"});
  EXPECT_EQ(file->ActiveTarget, "default");
  file->RemoveTarget("never-there");
  EXPECT_EQ(file->TargetNames(), Names{"default"});
}

TEST_F(StateFixture, CanUseServiceWhileTheFileIsEmpty) {
  auto file = load();
  auto st = file->Target();
  EXPECT_TRUE(st->CanUseService("page"));
  EXPECT_TRUE(st->CanUseService(" STACK "));
  file->Target("staging")->CompanyID = 9;
  EXPECT_FALSE(st->CanUseService("page"));
  EXPECT_TRUE(st->CanUseService(""));  // empty means stack

  st->SetService(" Page ");
  EXPECT_EQ(file->Service, "page");
  EXPECT_TRUE(st->CanUseService("page"));

  State detached(path);
  EXPECT_EQ(detached.ServiceName(), "stack");
  EXPECT_FALSE(detached.CanUseService("page"));
  detached.SetService("page");  // nothing to set
  EXPECT_EQ(detached.ServiceName(), "stack");
}

TEST(StateRecord, WhatCountsAsData) {
  struct Case {
    const char* name;
    std::function<void(State&)> set;
    bool stack, page;
  } cases[] = {
      {"company", [](State& s) { s.CompanyID = 1; }, false, false},
      {"stack id", [](State& s) { s.StackID = 1; }, true, false},
      {"stack name", [](State& s) { s.StackName = "x"; }, true, false},
      {"profile", [](State& s) { s.ProfileID = 1; }, true, false},
      {"ssh host", [](State& s) { s.SSH.Hostname = "h"; }, true, false},
      {"ssh port", [](State& s) { s.SSH.Port = 22; }, true, false},
      {"ssh user", [](State& s) { s.SSH.Username = "u"; }, true, false},
      {"dockerfile", [](State& s) { s.DockerfilePath = "Dockerfile"; }, true, false},
      {"images", [](State& s) { s.MultiImages = {{}}; }, true, false},
      {"frontend", [](State& s) { s.FrontendImage = "web"; }, true, false},
      {"plan", [](State& s) { s.MultiPlanConfirmed = "abc"; }, true, false},
      {"page id", [](State& s) { s.PageID = 1; }, false, true},
      {"page name", [](State& s) { s.PageName = "p"; }, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    State st(".talvostate", "x");
    EXPECT_TRUE(st.Empty());
    c.set(st);
    EXPECT_EQ(st.HasStackData(), c.stack);
    EXPECT_EQ(st.HasPageData(), c.page);
    EXPECT_FALSE(st.Empty());
    st.Clear();
    EXPECT_TRUE(st.Empty());
    EXPECT_EQ(st.TargetName(), "x");
    EXPECT_EQ(st.Path(), ".talvostate");
  }
}

State fullRecord() {
  State st;
  st.CompanyID = 3;
  st.StackID = 5;
  st.StackName = "shop";
  st.ProfileID = 2;
  st.SSH = {"vm-5.example.test", 2222, "deploy"};
  st.MultiImages = {{"api", "backend", "Dockerfile"}, {"web", ".", ""}};
  st.FrontendImage = "web";
  st.MultiPlanConfirmed = "f00d";
  return st;
}

TEST_F(StateFixture, SaveWritesTheDocumentAndReadsItBack) {
  auto file = load();
  file->Service = "PAGE";
  file->ActiveTarget = "prod";
  *file->Target("prod") = fullRecord();
  file->Target("b")->PageID = 1;
  file->Target("a")->PageName = "Ä";
  file->Save();
  EXPECT_EQ(stateText(), R"({
  "service": "page",
  "active-target": "prod",
  "targets": {
    "a": {
      "page_name": "Ä",
      "ssh": {}
    },
    "b": {
      "page_id": 1,
      "ssh": {}
    },
    "default": {
      "ssh": {}
    },
    "prod": {
      "company_id": 3,
      "stack_id": 5,
      "stack_name": "shop",
      "profile_id": 2,
      "ssh": {
        "hostname": "vm-5.example.test",
        "port": 2222,
        "username": "deploy"
      },
      "multi_images": [
        {
          "name": "api",
          "dir": "backend",
          "dockerfile": "Dockerfile"
        },
        {
          "name": "web",
          "dir": ".",
          "dockerfile": ""
        }
      ],
      "frontend_image": "web",
      "multi_plan_confirmed": "f00d"
    }
  }
})");
  EXPECT_EQ(modeOf(path), 0600u);
  for (const auto& entry : fs::directory_iterator(tmp.path()))  // no temporary left
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();

  auto again = load();
  auto prod = again->Target();
  EXPECT_EQ(prod->TargetName(), "prod");
  EXPECT_EQ(prod->SSH, fullRecord().SSH);
  EXPECT_EQ(prod->MultiImages, fullRecord().MultiImages);
  EXPECT_EQ(prod->MultiPlanConfirmed, "f00d");
  EXPECT_EQ(prod->Path(), path);
}

// "<", ">" and "&" are written escaped, as in every JSON the program
// writes; files holding them raw still read the same.
TEST_F(StateFixture, MarkupCharactersAreEscapedAndReadBack) {
  auto file = load();
  file->Target("<t>&")->StackName = "<tag>&";
  file->Save();
  const std::string text = stateText();
  EXPECT_NE(text.find(R"("\u003ct\u003e\u0026": {)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("stack_name": "\u003ctag\u003e\u0026")"), std::string::npos) << text;
  EXPECT_EQ(text.find_first_of("<>&"), std::string::npos) << text;
  EXPECT_EQ(load()->Target("<t>&")->StackName, "<tag>&");

  writeState(R"({"service": "stack", "targets": {"<t>&": {"stack_name": "<tag>&"}}})");
  EXPECT_EQ(load()->Target("<t>&")->StackName, "<tag>&");
}

TEST_F(StateFixture, BadFilesFailToParseAndStayUntouched) {
  for (const char* text :
       {"", "{", "[]", "\"x\"", "null", R"({"targets": []})", R"({"service": 5, "targets": {}})",
        R"({"targets": {"x": {"stack_id": "1"}}})", R"({"targets": {"x": {"ssh": {"port": "22"}}}})",
        R"({"targets": {"x": {"ssh": {"port": 99999999999}}}})", R"({"targets": {"x": {"multi_images": {}}}})",
        R"({"targets": {"x": {"multi_images": [{"name": 1}]}}})", R"({"targets": {"x": 7}})", R"({"stack_id": 1.5})",
        R"({"ssh": []})"}) {
    SCOPED_TRACE(text);
    writeState(text);
    const std::string msg = messageOf([&] { load(); });
    EXPECT_EQ(msg.rfind("parse " + path.string() + ": ", 0), 0u) << msg;
    EXPECT_EQ(stateText(), text);
  }
  EXPECT_FALSE(fs::exists(tmp / ".gitignore"));
}

TEST_F(StateFixture, UnreadableFileGivesTheSystemError) {
  fs::create_directory(path);
  const std::string msg = messageOf([&] { load(); });
  EXPECT_NE(msg.find(path.string()), std::string::npos) << msg;
  EXPECT_EQ(msg.rfind("parse ", 0), std::string::npos) << msg;
}

TEST_F(StateFixture, FailedMigrationKeepsTheOldFile) {
  writeState(R"({"stack_id": 5})");
  tmp.write(".talvostate.lock/blocker", "");  // the lock cannot be taken
  const std::string msg = messageOf([&] { load(); });
  EXPECT_EQ(msg.rfind("migrate " + path.string() + ": ", 0), 0u) << msg;
  EXPECT_EQ(stateText(), R"({"stack_id": 5})");
}

TEST_F(StateFixture, AGitignoreFailureComesAfterTheStateIsSaved) {
  fs::create_directory(tmp / ".gitignore");
  auto file = load();
  file->Target()->StackID = 8;
  EXPECT_THROW(file->Save(), Error);
  EXPECT_EQ(load()->Target()->StackID, 8);
}

TEST_F(StateFixture, HandlesKeepTheirFileAlive) {
  writeState(R"({"service": "page", "targets": {"default": {"page_id": 1}, "other": {"page_id": 2}}})");
  auto st = LoadTargetFrom(path, "default");  // the File itself is not held
  EXPECT_EQ(st->ServiceName(), "page");
  ASSERT_NE(st->OwningFile(), nullptr);
  st->PageName = "site";
  st->Save();
  auto file = load();
  EXPECT_EQ(file->Target("default")->PageName, "site");
  EXPECT_EQ(file->Target("other")->PageID, 2);
}

TEST_F(StateFixture, SavingARecordStoresItUnderItsName) {
  auto file = load();
  auto staging = file->Target("staging");
  file->RemoveTarget("staging");
  staging->StackID = 4;
  staging->Save();  // brings the removed target back
  EXPECT_EQ(load()->Target("staging")->StackID, 4);

  State copy = *file->Target("staging");  // a copy stays attached to the file
  copy.StackName = "copied";
  copy.Save();
  EXPECT_EQ(file->Target("staging")->StackName, "copied");
  EXPECT_EQ(load()->Target("staging")->StackName, "copied");
}

TEST_F(StateFixture, DetachedSaveMergesIntoTheFileOnDisk) {
  State first(path, " prod ");
  first.PageID = 7;
  first.Save();  // no file yet
  auto file = load();
  EXPECT_EQ(file->TargetNames(), (Names{"default", "prod"}));
  EXPECT_EQ(file->Target("prod")->PageID, 7);

  State second(path, "prod");
  second.StackID = 9;
  second.Save();  // replaces the record of that name, keeps the others
  file = load();
  EXPECT_EQ(file->Target("prod")->PageID, 0);
  EXPECT_EQ(file->Target("prod")->StackID, 9);
  EXPECT_EQ(file->TargetNames(), (Names{"default", "prod"}));
  EXPECT_EQ(second.TargetName(), "prod");
}

// Commands read the file through the full path of their working directory
// but name it as the user knows it.
TEST_F(StateFixture, ErrorsNameTheFileAsTheCallerShowsIt) {
  writeState("{");
  std::string msg = messageOf([&] { LoadFileFrom(path, ".talvostate"); });
  EXPECT_EQ(msg.rfind("parse .talvostate: ", 0), 0u) << msg;
  msg = messageOf([&] { LoadTargetFrom(path, "x", ".talvostate"); });
  EXPECT_EQ(msg.rfind("parse .talvostate: ", 0), 0u) << msg;

  writeState(R"({"stack_id": 5})");
  tmp.write(".talvostate.lock/blocker", "");
  msg = messageOf([&] { LoadFileFrom(path, ".talvostate"); });
  EXPECT_EQ(msg.rfind("migrate .talvostate: ", 0), 0u) << msg;
  fs::remove_all(tmp / ".talvostate.lock");

  // A file spoilt between load and save fails the save the same way.
  writeState(R"({"service": "stack", "targets": {}})");
  auto file = LoadFileFrom(path, ".talvostate");
  EXPECT_EQ(file->Path(), path);
  writeState("[]");
  file->Target()->StackID = 3;
  msg = messageOf([&] { file->Save(); });
  EXPECT_EQ(msg.rfind("parse .talvostate: ", 0), 0u) << msg;
}

TEST(Normalize, TargetsAndServices) {
  EXPECT_EQ(NormalizeTarget(" \tstaging\n"), "staging");
  EXPECT_EQ(NormalizeTarget("\u00a0a b\u3000"), "a b");
  EXPECT_EQ(NormalizeTarget("  "), "");
  EXPECT_EQ(NormalizeService(""), "stack");
  EXPECT_EQ(NormalizeService("  "), "stack");
  EXPECT_EQ(NormalizeService(" PAGE "), "page");
  EXPECT_EQ(NormalizeService("Website"), "website");
}

TEST(Gitignore, AddsTheEntryOnlyWhenMissing) {
  struct Case {
    const char* before;  // nullptr: no file
    const char* after;
  } cases[] = {
      {nullptr, ".talvostate\n"},
      {"", ".talvostate\n"},
      {"node_modules", "node_modules\n.talvostate\n"},
      {"node_modules\n", "node_modules\n.talvostate\n"},
      {"a\n  .talvostate  \nb", "a\n  .talvostate  \nb"},
      {".talvostate\r\n", ".talvostate\r\n"},
      {"/.talvostate\n.talvostate.tmp\n", "/.talvostate\n.talvostate.tmp\n.talvostate\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before ? c.before : "(none)");
    TempDir dir;
    if (c.before) dir.write(".gitignore", c.before);
    EnsureGitignore(dir.path());
    EXPECT_EQ(dir.read(".gitignore"), c.after);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }
}

TEST(Gitignore, KeepsPermissionsAndLinks) {
  TempDir dir;
  EnsureGitignore(dir.path());
  EXPECT_EQ(modeOf(dir / ".gitignore"), 0644u);

  dir.write("shared/ignore", "dist");
  fs::permissions(dir / "shared/ignore", fs::perms(0640));
  fs::remove(dir / ".gitignore");
  fs::create_symlink("shared/ignore", dir / ".gitignore");
  EnsureGitignore(dir.path());
  EXPECT_TRUE(fs::is_symlink(dir / ".gitignore"));
  EXPECT_EQ(dir.read("shared/ignore"), "dist\n.talvostate\n");
  EXPECT_EQ(modeOf(dir / "shared/ignore"), 0640u);
}

// ---- parallel commands ----

// Many commands in one project, each adding its own target and making it
// active: every one succeeds and no target is lost, and a reader never sees
// a half-written file. Each thread is a separate load-change-save, as a
// separate process would do.
TEST_F(StateFixture, ParallelSavesKeepEveryTarget) {
  load()->Save();  // the file exists, as in a project
  constexpr int kWriters = 24;
  std::atomic<bool> writing{true};
  std::atomic<int> badReads{0};
  std::thread reader([&] {
    while (writing) {
      try {
        LoadFileFrom(path);
      } catch (const std::exception&) {
        ++badReads;
      }
    }
  });
  std::vector<std::thread> writers;
  std::vector<std::string> errors(kWriters);
  for (int i = 0; i < kWriters; ++i)
    writers.emplace_back([&, i] {
      try {
        auto file = LoadFileFrom(path);
        file->SetActiveTarget("t" + std::to_string(i));
        file->Target()->StackID = 100 + i;
        file->Save();
      } catch (const std::exception& e) {
        errors[i] = e.what();
      }
    });
  for (auto& t : writers) t.join();
  writing = false;
  reader.join();
  for (int i = 0; i < kWriters; ++i) EXPECT_EQ(errors[i], "") << i;
  EXPECT_EQ(badReads.load(), 0);
  EXPECT_FALSE(fs::exists(tmp / ".talvostate.lock"));  // only there while a save runs
  auto file = load();
  EXPECT_EQ(file->TargetNames().size(), static_cast<size_t>(kWriters + 1));
  for (int i = 0; i < kWriters; ++i) EXPECT_EQ(file->Target("t" + std::to_string(i))->StackID, 100 + i) << i;
}

// A save applies only what this command changed to the file as it is now.
TEST_F(StateFixture, SaveMergesWithChangesMadeSinceTheLoad) {
  writeState(R"({"service": "stack", "active-target": "a", "targets": {"a": {"stack_id": 1}, "b": {"stack_id": 2},
    "c": {"stack_id": 3}}})");
  auto mine = load();
  auto theirs = load();
  theirs->Target("b")->StackID = 20;  // changed by another command
  theirs->Targets.erase("c");         // removed by another command
  theirs->Target("d")->StackID = 4;   // added by another command
  theirs->Save();
  mine->Target("a")->StackName = "web";  // mine: a changed, e added, active
  mine->SetActiveTarget("e");
  mine->Save();
  auto now = load();
  EXPECT_EQ(now->TargetNames(), (Names{"a", "b", "d", "default", "e"}));
  EXPECT_EQ(now->Target("a")->StackName, "web");
  EXPECT_EQ(now->Target("a")->StackID, 1);
  EXPECT_EQ(now->Target("b")->StackID, 20);
  EXPECT_EQ(now->Target("d")->StackID, 4);
  EXPECT_EQ(now->ActiveTarget, "e");
  // The saving File sees the merged result too.
  EXPECT_EQ(mine->Target("b")->StackID, 20);
}

// ---- what is read and written ----

TEST_F(StateFixture, OnlyRegularFilesOfASaneSizeAreRead) {
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {"device", [&] { fs::create_symlink("/dev/zero", path); }, ": not a regular file"},
      {"fifo", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, ": not a regular file"},
      {"huge",
       [&] {
         writeState("{}");
         fs::resize_file(path, (std::uintmax_t{32} << 20) + 1);
       },
       ": larger than 32 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path);
    c.make();
    EXPECT_EQ(messageOf([&] { load(); }), "read " + path.string() + c.problem);
  }
}

// A cloned project may hold links; files are written through a link only
// when it leads to a file inside the project directory.
TEST_F(StateFixture, LinksLeadingOutOfTheProjectAreNotWrittenThrough) {
  TempDir outside;
  outside.write("bashrc", "# mine\n");
  const fs::path project = tmp / "project";
  fs::create_directories(project / "sub");
  fs::create_symlink(outside / "bashrc", project / ".gitignore");
  auto file = LoadFileFrom(project / ".talvostate");
  file->Target()->StackID = 1;
  EXPECT_EQ(messageOf([&] { file->Save(); }),
            "refusing to write through " + (project / ".gitignore").string() + ": it is a symbolic link to " +
                fs::canonical(outside / "bashrc").string() + ", outside " + fs::canonical(project).string());
  EXPECT_EQ(outside.read("bashrc"), "# mine\n");

  fs::remove(project / ".gitignore");
  fs::remove(project / ".talvostate");
  fs::create_symlink(outside / "state", project / ".talvostate");
  outside.write("state", "{}");
  EXPECT_NE(messageOf([&] {
              LoadFileFrom(project / ".talvostate")->Save();
            }).find("refusing to write through " + (project / ".talvostate").string()),
            std::string::npos);
  EXPECT_EQ(outside.read("state"), "{}");

  // Links inside the project keep working and stay links.
  fs::remove(project / ".talvostate");
  fs::create_symlink("sub/real-state", project / ".talvostate");
  fs::create_symlink("sub/ignore", project / ".gitignore");
  file = LoadFileFrom(project / ".talvostate");
  file->Target()->StackID = 7;
  file->Save();
  EXPECT_TRUE(fs::is_symlink(project / ".talvostate"));
  EXPECT_EQ(LoadFileFrom(project / ".talvostate")->Target()->StackID, 7);
  EXPECT_EQ(tmp.read("project/sub/ignore"), ".talvostate\n");
}

}  // namespace
}  // namespace dz::state
