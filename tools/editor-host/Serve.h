#pragma once

#include "PluginSession.h"

namespace editorhost
{
// Serves a test driver on standard input and output: one command a line, one
// answer a line. The plug-in's editor lives in a host window of its own that
// the driver sees from outside (under Wine: on the X display) and moves the
// pointer over; the driver asks for sizes, the editor's child window and the
// parameter events the plug-in sent.
//   open X Y [S]   editor in a new host window at X, Y; with S the host's
//                  scale, given as the format's host gives it   -> editor W H
//   pump MS        serve the plug-in for MS milliseconds         -> ok
//   client W H     the host window's client area                 -> ok
//   setsize W H    the host sets the editor's size               -> size W H
//   scale S        the host's new scale, and the size it brings   -> size W H
//   hide, show     the editor hidden or shown as the format's host
//                  does it (CLAP hide and show; VST3: the host
//                  hides its window)                             -> ok
//   threads        this process's threads and their CPU time     -> threads N ID:MS...
//   geometry       the editor window in the host's client        -> child X Y W H client W H children N
//   events         parameter events since the last call          -> events N begin:ID value:ID:V end:ID...
//   value NAME     the value the host sees and its text          -> value V text T
//   set NAME V     the host automates a parameter                -> value V text T
//   type NAME T    a text typed into the host's parameter field  -> value V text T
//   parse NAME T   the value read from a text                    -> value V
//   savestate      the plug-in's state                           -> state HEX
//   loadstate HEX  load a state                                  -> ok
//   close          destroy the editor                            -> children N windows N
//   quit           end                                           -> violations N
// NAME is a parameter's name with '_' for each space ("verb_low_cut"). Every
// size the plug-in asks for resizes the host window at once. The host never
// has the system draw its window again: what a driver sees of the editor is
// what the editor drew by itself.
// Returns the process's exit code.
int serve (PluginSession& session);
} // namespace editorhost
