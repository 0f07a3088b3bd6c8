// SPDX-License-Identifier: GPL-3.0-or-later
// The object that carries the test programs' shared precompiled header; it
// has no code of its own.
