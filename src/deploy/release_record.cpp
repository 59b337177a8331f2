/*
 * Records a finished deployment in the stack's release store, with the image IDs the store finds
 * for the given names. An exception on the way becomes a warning and an empty result, so it does
 * not reach the caller.
 */
#include "deploy/release_record.hpp"

#include <fmt/format.h>

#include "base/error.hpp"
#include "deploy/release_store.hpp"
#include "term/visible.hpp"

namespace dz::deploy {

std::optional<Release> recordRelease(const Context& ctx, sshx::Client& conn, const std::string& stackDir,
                                     const std::vector<std::string>& names, const std::string& compose,
                                     const Release* broughtBack, int keep, DeployReporter& reporter) {
  try {
    RemoteReleases store(conn, stackDir);
    Release r;
    r.time = releaseTime(ctx);
    r.compose = compose;
    ReleaseOrigin origin = releaseOrigin(ctx, ctx.cwd.string());
    r.host = origin.host;
    // A rollback carries the commit of the release it brings back, not that of the current
    // directory.
    r.commit = broughtBack ? broughtBack->commit : origin.commit;
    r.rollbackOf = broughtBack ? broughtBack->id : 0;
    RemoteReleases::Snapshot snap = store.snapshot(names);
    r.images = snap.imageIDs;
    // r.id is still 0 here; the message takes its ID from the returned record.
    r = store.record(std::move(r), snap.releases, keep);
    reporter.done(fmt::format("Release {} recorded; the images of the last {} release{} are kept", r.id, keep,
                              keep == 1 ? "" : "s"));
    return r;
  } catch (...) {
    reporter.warning("record release: " + term::visible(errorMessage(std::current_exception())));
    return std::nullopt;
  }
}

}  // namespace dz::deploy
