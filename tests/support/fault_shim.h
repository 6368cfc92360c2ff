#pragma once
// Failing and hanging system calls on demand, for the tests of faults no real disk
// or name server of the test machine shows: a test links this shared library (it
// then comes before the C library and takes these names) or loads it into a child
// program with LD_PRELOAD. Nothing fails until asked: by a call below, or, for a
// preloaded program, by the environment variable named beside each.

#ifdef __cplusplus
extern "C" {
#endif

// pwrite() waits while this is on, before it writes anything; turning it off lets
// every waiting call go on.
void mvgrab_shim_hold_pwrite(int on);
// How many pwrite() calls have begun to wait so far.
int mvgrab_shim_held_pwrites(void);
// fdatasync() fails with `errnoValue` (0: runs as usual).  MVGRAB_SHIM_FDATASYNC
void mvgrab_shim_fail_fdatasync(int errnoValue);
// fdatasync() waits while this is on, before it syncs anything; turning it off
// lets every waiting call go on.
void mvgrab_shim_hold_fdatasync(int on);
// How many fdatasync() calls have begun to wait so far.
int mvgrab_shim_held_fdatasyncs(void);
// renameat2() with any flag fails with `errnoValue`.         MVGRAB_SHIM_RENAMEAT2
void mvgrab_shim_fail_renameat2(int errnoValue);
// rename() onto a path that ends in `suffix` fails with `errnoValue`, as if the
// program were killed just before it (0, or a null suffix: runs as usual). The
// suffix is copied (at most 63 bytes).
void mvgrab_shim_fail_rename_to(const char* suffix, int errnoValue);
// link() fails with `errnoValue`.                            MVGRAB_SHIM_LINK
void mvgrab_shim_fail_link(int errnoValue);
// pthread_create() fails with `errnoValue` (0: runs as usual).
void mvgrab_shim_fail_thread_creation(int errnoValue);
// getaddrinfo() never returns while this is on; turning it off lets every waiting
// lookup go on as usual.                                      MVGRAB_SHIM_HANG_LOOKUP=1
// (A preloaded program then makes the file MVGRAB_SHIM_HUNG_MARK names, if any.)
void mvgrab_shim_hang_lookups(int on);
// How many fsync() calls on a folder were made so far.
int mvgrab_shim_folder_syncs(void);
// How many lookups have begun to hang so far.
int mvgrab_shim_hung_lookups(void);
// lstat() waits while this is on, as on a disk that does not answer; turning it
// off lets every waiting call go on.
void mvgrab_shim_hold_lstat(int on);
// How many lstat() calls have begun to wait so far.
int mvgrab_shim_held_lstats(void);
// open() of a path that ends in ".part" waits while this is on, as on a disk that
// does not answer; turning it off lets every waiting call go on.
void mvgrab_shim_hold_part_opens(int on);
// How many such open() calls have begun to wait so far.
int mvgrab_shim_held_part_opens(void);

#ifdef __cplusplus
}
#endif
