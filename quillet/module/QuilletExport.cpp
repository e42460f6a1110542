// The shared module is the core linked whole (initQuillet lives in QuilletModule.cc); this
// unit only gives the target a source of its own.
