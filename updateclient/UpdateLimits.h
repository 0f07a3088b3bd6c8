// SPDX-License-Identifier: GPL-3.0-or-later
// UpdateLimits.h - how long the update client waits for a server, how much it
// takes from one, and how much it leaves of a disk. A server that is down,
// hostile or merely slow must end a run with a reason instead of holding the
// window or filling the disk; every figure that guards against that lives
// here, next to the others.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>

// A connection (and, for https, its handshake) that is not up after this is
// a failed request. The converter's start-up check and the updater's first
// status line wait on it, and a reachable server answers far sooner.
inline constexpr long kConnectTimeoutMs = 5000;

// A request that gets no byte for this many seconds is a failed request: the
// server has stopped sending. Whole seconds, the transport's unit for it.
inline constexpr long kNoDataTimeoutSeconds = 5;

// A body that arrives at fewer than this many bytes a second, counted over
// each window of kMinRateWindowMs from the start of the request, is a
// time-out: a server that drips a byte now and then never trips the no-data
// time-out, and would otherwise hold a run for as long as it likes. A
// connection too slow for 1 KiB/s cannot bring a release in any useful time.
inline constexpr long kMinRateBytes = 1024;
inline constexpr long kMinRateWindowMs = 30000;

// The longest one request for the manifest, its signature or a size may take
// in all, redirects included. They are small; only the downloads of the
// files themselves may take longer (they are held to the minimum rate).
inline constexpr long kRequestCeilingMs = 60000;

// Redirects one request follows, the count HTTP clients have long used; a
// longer chain is a loop or a misconfigured server.
inline constexpr int kMaxRedirects = 15;

// The manifest and its signature are read into memory; a server that sends
// more than this is not a manifest server. A manifest line is at most three
// fields of kManifestFieldMax, so 16 MiB holds tens of thousands of files; a
// detached signature is 64 bytes as 128 hex digits.
inline constexpr size_t kManifestMaxBytes = 16 * 1024 * 1024;
inline constexpr size_t kSignatureMaxBytes = 4096;

// Longest field a manifest line may hold (an address, a path, a digest); a
// line with a longer one is skipped. quorvid-release refuses to write one.
inline constexpr size_t kManifestFieldMax = 255;

// The apply's journal lists paths and digests of at most kManifestFieldMax
// characters each; a larger file is no journal this client wrote.
inline constexpr size_t kJournalMaxBytes = 16 * 1024 * 1024;

// Folder depth below update/ and bakup/ searched for temporary copies an
// interrupted run left; deeper than any release's tree, shallow enough that
// a hostile tree of links cannot keep the search going.
inline constexpr int kTempSearchDepth = 32;

// Room a download must leave free on its file system: the apply still needs
// space for backups and temporary copies, and the rest of the system for
// everything else. 4 MiB, and 1/64 of the file's size on top.
inline constexpr int64_t kSpaceMarginBytes = 4 * 1024 * 1024;
inline constexpr int64_t kSpaceMarginDivisor = 64;
inline constexpr int64_t SpaceMargin(int64_t size) {
  return kSpaceMarginBytes + std::max<int64_t>(size, 0) / kSpaceMarginDivisor;
}

// How often a blocked request runs the owner's idle hook (the updater's
// window paints and takes its cancel button there), and how long it waits
// for the network between two looks at the cancel flag when there is no
// hook (a cancel from another thread also wakes it at once).
inline constexpr auto kIdleEvery = std::chrono::milliseconds(20);
inline constexpr auto kPollWithoutIdle = std::chrono::milliseconds(200);

// How often hashing lets the window paint and take a cancel.
inline constexpr auto kHashIdleEvery = std::chrono::milliseconds(20);

// update.log moves to update.log.1 past this size (one older file kept): a
// line a refusal, so a megabyte is years of them.
inline constexpr long kUpdateLogMaxBytes = 1024 * 1024;
