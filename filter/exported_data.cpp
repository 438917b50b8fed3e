// The module's exported constant data: its identity, the dot-command keyword
// table and the version marker.
#include "enable4/filter/en4_filter.h"

extern "C" {

const VwOverlayId VwEn4OverlayId = {1074, 120, "Enable Word Processor 4.x"};

// Keywords grouped by length, shortest first; the counts say how many there
// are of each length from 1 to 12. The 26th slot stays empty.
const VwKeywordTable VwStreamStaticName = {
    {0, 0, 3, 6, 5, 0, 6, 2, 1, 0, 1, 1},
    {"alt", "bin", "uni",
     "date", "fnum", "link", "lnum", "time", "vtab",
     "lines", "pages", "pagee", "pause", "reset",
     "control", "density", "include", "linkend", "numdate", "vcenter",
     "gr color", "portrait",
     "landscape",
     "gr portrait",
     "gr landscape",
     ""},
};

// `version` points at an empty text; the marker text follows it directly.
static const char kVersionTexts[] = "\0QRB_VER=8.5.4.9.1901010828";
const char* const version = kVersionTexts;

}
