#pragma once

#include <string>

namespace claphost
{
// Serves a test driver on standard input and output: one command a line, one
// answer a line. The plug-in's editor lives in a host window of its own that
// the driver sees from outside (under Wine: on the X display) and moves the
// pointer over; the driver asks for sizes, the editor's child window and the
// parameter events the plug-in sent.
//   open X Y       editor in a new host window at X, Y     -> editor W H
//   pump MS        serve the plug-in for MS milliseconds   -> ok
//   client W H     the host window's client area           -> ok
//   setsize W H    the host sets the editor's size         -> size W H
//   geometry       the editor window in the host's client  -> child X Y W H client W H children N
//   events         parameter events since the last call    -> events N TYPE:ID:VALUE...
//   value NAME     a parameter's value and its text        -> value V text T
//   set NAME V     the host automates a parameter          -> value V text T
//   parse NAME T   a value typed into the host             -> value V
//   savestate      the plug-in's state                     -> state HEX
//   loadstate HEX  load a state                            -> ok
//   close          destroy the editor                      -> children N windows N
//   quit           end                                     -> violations N
// NAME is a parameter's name with '_' for each space ("verb_low_cut").
// Returns the process's exit code.
int serve (const std::string& modulePath);
} // namespace claphost
