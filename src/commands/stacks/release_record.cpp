/*
 * Records the state of a finished deployment as a release on the stack machine and prints one
 * status line. The record is filled from the context, the origin of the code and a snapshot of the
 * machine, then handed to the store, whose returned copy carries the ID that is printed.
 */
#include "commands/stacks/release_record.hpp"

#include <fmt/format.h>

#include "base/error.hpp"
#include "deploy/release_store.hpp"
#include "term/color.hpp"
#include "term/output.hpp"
#include "term/visible.hpp"

namespace dz::commands::stacks {

std::optional<deploy::Release> recordRelease(const Context& ctx, sshx::Client& conn,
                                             const std::vector<std::string>& names, const std::string& compose,
                                             int64_t rollbackOf, int keep) {
  try {
    deploy::RemoteReleases store(conn, ctx.addresses.stackDir);
    deploy::Release r;
    r.time = deploy::releaseTime(ctx);
    r.compose = compose;
    deploy::ReleaseOrigin origin = deploy::releaseOrigin(ctx, ctx.cwd.string());
    r.host = origin.host;
    r.commit = origin.commit;
    r.rollbackOf = rollbackOf;
    // One snapshot supplies both the image IDs for the new record and the existing releases that
    // record() needs along with keep.
    deploy::RemoteReleases::Snapshot snap = store.snapshot(names);
    r.images = snap.imageIDs;
    r = store.record(std::move(r), snap.releases, keep);
    *ctx.out << fmt::format("    {} Release {} recorded; the images of the last {} release{} are kept\n",
                            term::okLabel(), r.id, keep, keep == 1 ? "" : "s");
    ctx.out->flush();
    return r;
  } catch (...) {
    // Every exception ends here as a warning and an empty result, so callers must not take nullopt
    // for a failed deployment. Standard output is flushed first to keep the two streams in order.
    ctx.out->flush();
    *ctx.err << fmt::format("    {} record release: {}\n", term::warnLabel(),
                            term::visible(errorMessage(std::current_exception())));
    ctx.err->flush();
    return std::nullopt;
  }
}

}  // namespace dz::commands::stacks
