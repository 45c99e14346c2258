/*
 * Replaces a set of files as one exchange: a caller's step fills the staging names, existing
 * targets move to backup names, the staged files are renamed into place and the backups are
 * dropped. Two flags per file record how far the exchange got, and the rollback reads them to
 * decide what to delete and what to restore. The path checks run before the first change, so a
 * request they reject leaves the directory as it was.
 */
#include "artifacts/artifact_publication.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "artifacts/artifact_document.h"

namespace veltis {

namespace {

namespace fs = std::filesystem;

fs::path fsPath(const std::string& utf8) { return fs::u8path(utf8); }

// Status of a path, with "not found" told apart from a failed query.
enum class PathState { kMissing, kRegular, kOther, kError };

PathState inspect(const std::string& path) {
  std::error_code ec;
  // The query follows symbolic links: a link to a regular file counts as regular, a dangling one
  // as missing.
  const fs::file_status st = fs::status(fsPath(path), ec);
  // A missing path can also set ec, so this test comes first; otherwise an absent target would be
  // reported as a failed query.
  if (st.type() == fs::file_type::not_found) return PathState::kMissing;
  if (ec) return PathState::kError;
  return st.type() == fs::file_type::regular ? PathState::kRegular : PathState::kOther;
}

}  // namespace

ArtifactFileOps defaultArtifactFileOps() {
  ArtifactFileOps ops;
  ops.rename = [](const fs::path& from, const fs::path& to) { fs::rename(from, to); };
  ops.renameQuietly = [](const fs::path& from, const fs::path& to, std::error_code& ec) {
    fs::rename(from, to, ec);
  };
  ops.remove = [](const fs::path& p, std::error_code& ec) { fs::remove(p, ec); };
  return ops;
}

void checkArtifactOutputPaths(const std::vector<std::string>& paths) {
  std::vector<std::string> seen;
  for (const std::string& text : paths) {
    if (text.empty()) continue;
    const fs::path path = fsPath(text);
    std::error_code ec;
    fs::path normal = fs::weakly_canonical(path, ec);
    if (ec) {
      std::error_code ec2;
      // This fallback works on the text alone: it folds dots but follows no links.
      normal = fs::absolute(path, ec2).lexically_normal();
      if (ec2) throw std::runtime_error("artifact output path cannot be normalized");
    }
    const std::string key = normal.u8string();
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
      throw std::runtime_error("artifact output paths must be distinct");
    }
    seen.push_back(key);
  }
}

void checkArtifactOutputTarget(const std::string& path) {
  switch (inspect(path)) {
    case PathState::kMissing:
    case PathState::kRegular:
      return;
    case PathState::kError:
      throw ArtifactWriteError("artifact output path cannot be inspected");
    case PathState::kOther:
      throw std::runtime_error("artifact output target is not a regular file");
  }
}

void publishArtifactFiles(const std::vector<std::string>& finalPaths,
                          const ArtifactWriteStep& write, const ArtifactFileOps& ops) {
  const std::size_t n = finalPaths.size();
  std::vector<std::string> staging(n);
  std::vector<std::string> backup(n);
  for (std::size_t i = 0; i < n; ++i) {
    staging[i] = finalPaths[i] + ".tmp";
    backup[i] = finalPaths[i] + ".bak";
  }
  std::vector<std::string> all = finalPaths;
  all.insert(all.end(), staging.begin(), staging.end());
  all.insert(all.end(), backup.begin(), backup.end());
  // All three name lists are checked together, so a.json and a.json.tmp cannot both be targets:
  // the second is the staging name of the first.
  checkArtifactOutputPaths(all);
  for (const std::string& p : all) checkArtifactOutputTarget(p);
  // The target check accepts a regular file, but an existing backup may be the only copy of
  // earlier data and the rename below could overwrite it, so here the path must be absent.
  for (const std::string& p : backup) {
    const PathState state = inspect(p);
    if (state == PathState::kError) {
      throw ArtifactWriteError("artifact backup path cannot be inspected");
    }
    if (state != PathState::kMissing) throw std::runtime_error("artifact backup already exists");
  }

  std::vector<char> backedUp(n, 0);
  std::vector<char> installed(n, 0);
  // Removes what was written and installed and restores the backups; throws when a backup cannot
  // return, which leaves the directory in a state no record describes.
  const auto rollBack = [&] {
    for (std::size_t i = 0; i < n; ++i) {
      std::error_code ignored;
      ops.remove(fsPath(staging[i]), ignored);
      if (installed[i] != 0) ops.remove(fsPath(finalPaths[i]), ignored);
    }
    bool restoreFailed = false;
    // A failed restore does not stop the loop; the other backups still return and the failure is
    // reported once at the end.
    for (std::size_t i = 0; i < n; ++i) {
      if (backedUp[i] == 0) continue;
      std::error_code ec;
      ops.renameQuietly(fsPath(backup[i]), fsPath(finalPaths[i]), ec);
      restoreFailed = restoreFailed || static_cast<bool>(ec);
    }
    if (restoreFailed) throw ArtifactWriteError("artifact publication rollback failed");
  };
  try {
    for (const std::string& p : staging) {
      std::error_code ignored;
      ops.remove(fsPath(p), ignored);
    }
    write(staging);
    for (std::size_t i = 0; i < n; ++i) {
      if (fs::exists(fsPath(finalPaths[i]))) {
        ops.rename(fsPath(finalPaths[i]), fsPath(backup[i]));
        // Set only after the rename has returned, so the rollback never looks for a backup that
        // was not made. The installed flag follows the same rule.
        backedUp[i] = 1;
      }
    }
    // Runs from n - 1 down to 0, for three files 2, 1, 0, so the document at index 0 appears only
    // once its buffers are in place.
    for (std::size_t i = n; i-- > 0;) {
      ops.rename(fsPath(staging[i]), fsPath(finalPaths[i]));
      installed[i] = 1;
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (backedUp[i] != 0) {
        std::error_code ignored;
        // A backup that cannot be removed does not undo the finished exchange, but while it
        // remains the check above refuses the next publication to that path.
        ops.remove(fsPath(backup[i]), ignored);
      }
    }
  } catch (const fs::filesystem_error& error) {
    // A rename or a status query the file system refused.
    rollBack();
    // Reached only after a complete rollback; a failed one throws its own error, which replaces
    // this one.
    throw ArtifactWriteError(error.what());
  } catch (...) {
    rollBack();
    throw;
  }
}

}  // namespace veltis
