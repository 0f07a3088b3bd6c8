// Placeholder.cpp - keeps quorvid_core a valid library until its units land.
