#pragma once
// The private Firebird root of an installation. The embedded engine opens a database exclusively
// unless its firebird.conf says "ServerMode = SuperClassic"; with that, several processes (the ERP and
// this program, or a test playing the ERP) share one database file, coordinated through the lock
// folder. The client library reads the root (env FIREBIRD) once, at its first call, so the root must
// be activated before any other Firebird call of the process.
#include <filesystem>

namespace kestrova::fb {

/// Builds (or completes) a root in dir: firebird.conf with SuperClassic, a real copy of the
/// character-set module and its configuration (a symbolic link is not enough), links to the engine
/// plugins and the message file. Safe to run while other processes build the same root.
void prepareEmbeddedRoot(const std::filesystem::path& dir);

/// Makes dir the root of this process (env FIREBIRD, and FIREBIRD_LOCK as embeddedLockFolder says).
/// Throws UsageError if the client library already runs with another root. Calling it again with the
/// same dir does nothing.
void activateEmbeddedRoot(const std::filesystem::path& dir);

/// The lock folder the processes opening this root's databases must share: dir/lock once it exists
/// (made by a process that could not use the system folder, such as the service under its own user
/// and private /tmp), else the system folder (empty path: Firebird's own default) when usable, else
/// dir/lock.
std::filesystem::path embeddedLockFolder(const std::filesystem::path& dir, bool systemFolderUsable);

/// The root activated in this process, empty when none.
std::filesystem::path activeEmbeddedRoot();

/// Checked by every embedded attach/create: without an active private root the engine would open
/// files exclusively, locking the ERP out; that is an error rather than a surprise.
void ensureEmbeddedRootActive();

/// Where Debian installs the Firebird engine (plugins, intl, firebird.msg).
std::filesystem::path systemFirebirdRoot();

} // namespace kestrova::fb
