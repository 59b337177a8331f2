#include "commands/common/plan_prompts.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/error.hpp"
#include "base/strings.hpp"
#include "term/color.hpp"
#include "term/output.hpp"
#include "term/prompt.hpp"
#include "term/visible.hpp"

namespace dz::commands {

namespace {

std::string bang() { return term::yellow("!"); }

bool isYes(const std::string& answer) { return answer.empty() || answer == "y" || answer == "Y"; }
bool isNo(const std::string& answer) { return answer == "n" || answer == "N"; }

class TerminalPlanDialog : public deploy::PlanDialog {
 public:
  explicit TerminalPlanDialog(const Context& ctx) : ctx_(ctx) {}

  size_t pickDockerfile(const std::vector<std::string>& paths) override {
    std::vector<std::string> shown;
    for (const auto& p : paths) shown.push_back(term::shownText(p));
    return term::SelectItem(ctx_, "Select Dockerfile (--single forced):", shown);
  }

  bool useFoundDockerfile(const std::string& path) override {
    term::Promptf(ctx_,
                  fmt::format("Dockerfile not found in current directory.\nFound at: {}\nUse this Dockerfile? [Y/n] ",
                              term::shownText(path)));
    return isYes(term::ReadLine(ctx_));
  }

  void savedImagesStale() override {
    *ctx_.out << "    " << bang() << " Saved multi-image entries no longer all resolve, re-discovering...\n";
  }

  void savedDockerfileGone(const std::string& path) override {
    *ctx_.out << fmt::format("    {} Saved Dockerfile path {} no longer exists, re-searching...\n", bang(),
                             quote(path));
  }

  void usingFoundDockerfile(const std::string& path) override {
    *ctx_.out << fmt::format("    {} Using Dockerfile found at {}\n", term::okLabel(), term::shownText(path));
  }

 private:
  const Context& ctx_;
};

}  // namespace

deploy::resolvedBuildPlan resolveBuildPlan(const Context& ctx, state::State& rec, const deploy::deployOptions& opts) {
  TerminalPlanDialog dialog(ctx);
  return deploy::resolveBuildPlan(ctx, rec, opts, dialog);
}

bool confirmBuildPlan(const Context& ctx, const deploy::buildPlan& plan, state::State* rec, bool noInput) {
  if (plan.Mode != deploy::buildModeMulti) return false;
  auto& err = *ctx.err;
  std::string fingerprint = deploy::planFingerprint(plan);
  if (!fingerprint.empty() && rec && rec->MultiPlanConfirmed == fingerprint) {
    err << fmt::format("    {} Reusing previously-confirmed multi-image plan ({} images)\n", term::okLabel(),
                       plan.Images.size());
    return false;
  }

  err << fmt::format("\n{} Multi-image (monorepo) project detected. Will build:\n\n", term::bold("Multi-image mode"));
  size_t width = 0;
  for (const auto& img : plan.Images) width = std::max(width, img.Tag.size());
  for (const auto& img : plan.Images) {
    std::string tag = img.Tag;
    tag.resize(std::max(width, tag.size()), ' ');
    err << "  " << term::shownText(tag) << "  ->  " << term::shownText(img.Dir) << '\n';
  }
  err << '\n';

  if (noInput) {
    err << fmt::format("  {} Continuing without confirmation (--no-input)\n\n", term::okLabel());
  } else {
    term::Promptf(ctx, "Continue with this plan? [Y/n] ");
    if (isNo(term::ReadLine(ctx))) throw Error("aborted by user");
  }

  if (rec && rec->MultiPlanConfirmed != fingerprint) {
    rec->MultiPlanConfirmed = fingerprint;
    return true;
  }
  return false;
}

}  // namespace dz::commands
