// Scripted sessions for `quirra-host play`: a line-based text format, parsed here (portable)
// and run by runScript (script_gl.cpp, needs GL).
//
// One command per line; `#` starts a comment outside quotes; words are separated by spaces;
// "double quotes" group words (with \" and \\ inside). Parameter NAMEs may be quoted or written
// plainly with spaces ("event Next Page"); for `set` an unquoted name is the longest run of
// words that names a parameter, and the rest is the value. Relative paths (file parameters,
// png, sheet) are taken from the script's folder, or from --root.
//
//   size W H                 framebuffer/viewport size (before create; after it: resize, code 23)
//   fps F                    frame rate of frames/run (default 60)
//   create                   makes the default instance: code 34 if needed, code 18 with the size
//   instance NAME            makes the instance NAME (like create) or switches to it; the commands
//                            that act on an instance act on the one made or switched to last
//   set NAME VALUE           code 8: text/file parameters take the text; options take an option
//                            name or number; booleans on/off/true/false or a number
//   event NAME               code 8 with 1, then 0
//   beat BPM PHASE           code 38 once
//   tempo BPM [PHASE]        code 38 before every frame, bar phase running at BPM (4/4); 0 = off
//   frames N                 N frames, paced in real time at fps
//   run SECONDS              frames in real time at fps for SECONDS of wall time
//   sleep SECONDS            wait without frames
//   until display NAME TEXT [SECONDS]
//                            frames until code 7 of NAME contains TEXT (default 10 s; fails after)
//   until frame KIND [SECONDS]
//                            frames until a frame of the instance is KIND (content, transparent,
//                            white, flat or half; default 10 s, fails after)
//   print display NAME       code 7
//   print name NAME          code 51 (display name)
//   print value NAME         code 9 (float or text)
//   print events             code 46 (collects and clears)
//   print log                the plugin's log messages since the last print log
//   print params             the parameter table of the instance
//   print checks             the frame checks of every instance
//   expect display|name|value NAME TEXT
//                            like print, and a failure (exit status 1) when it differs;
//                            values compare as numbers within 1e-4 when both are numbers
//   expect checks INSTANCE KIND N
//                            a failure unless INSTANCE counted N frames of KIND
//                            (transparent, white, flat or half) since check on
//   check on [LABEL] | check off
//                            from now on every frame of every instance is read back and counted
//                            when it is fully transparent, white, one flat colour or a picture
//                            cut short (counts start again at check on)
//   pngs DIR [bad] | pngs off
//                            while checks are on, also write every checked frame as
//                            DIR/INSTANCE-NNNNN.png (the instance's frame number); with bad,
//                            only the frames counted as a kind (the first 100 of each instance)
//   capture [LABEL]          keep the current frame for the contact sheet
//   png FILE                 write the current frame
//   sheet FILE [COLUMNS]     write the contact sheet of the captured frames
//   destroy                  code 19
//   write SRC DEST SECONDS [PIECES]
//                            in the background while frames go on: DEST cut to 0 bytes, then
//                            SRC's bytes written into it in PIECES (default 8) equal pieces, the
//                            last SECONDS after the command
//   overwrite SRC DEST SECONDS [PIECES]
//                            the same without cutting DEST first
//   wait [SECONDS]           frames until every background write is done (default 60 s)
//   stall SRC DEST FRACTION SECONDS
//                            in the background: DEST cut to 0 bytes, FRACTION of SRC's bytes
//                            written and flushed at once with the file kept open, the rest
//                            SECONDS later, then DEST closed (an upload that pauses)
//   copy SRC DEST            SRC over DEST in one write
//   rename SRC DEST          SRC renamed to DEST (replacing it): a file whole from its first moment
//   truncate FILE BYTES      cuts (or extends) FILE to BYTES
//   remove PATH              deletes a file or an empty folder
//   mkdir PATH               makes a folder (and its parents)
//
// Frames draw every live instance, one after the other, each into its own framebuffer of the
// session size, as a host composing several clips does. Paths of the file commands resolve
// like file parameters. Background writes still running when the script ends are finished at
// once and waited for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qhost {

class PluginLibrary;

struct ScriptCommand {
    int line = 0;
    std::string verb;               // lower case
    std::vector<std::string> args;  // words after the verb, quotes removed
    std::vector<bool> quoted;       // per arg: it was written in quotes
};

// Splits one line into words (quotes and comments as above). False on an open quote.
bool splitScriptLine(const std::string& line, std::vector<std::string>* words,
                     std::vector<bool>* quoted, std::string* error);

// Parses a whole script; checks verbs and argument counts. Errors name the line.
bool parseScript(const std::string& text, std::vector<ScriptCommand>* commands, std::string* error);

struct SessionOptions {
    std::string root = ".";  // base of relative paths
    int width = 1280, height = 720;
    double fps = 60;
    bool realTime = true;  // pace frames at fps (false: as fast as possible)
    FILE* out = stdout;
};

// Runs the script against the library (GL context created on the first create). Returns the
// number of failed commands (0 = success); a failed create stops the run.
int runScript(PluginLibrary& lib, const std::vector<ScriptCommand>& commands,
              const SessionOptions& options);

// What a frame check sees in a frame. Frames that are more than one kind count as the first:
// transparent (every alpha within the tolerance of 0), white (every byte within it of 255),
// flat (every byte within it of the first pixel's: the background alone, in one colour), half
// (a picture cut short: the bottom rows repeat the bottom edge's row, within the tolerance,
// over a band of at least a quarter of the height that is at least an eighth of the height
// taller than the band of rows repeating the top edge's row, and ends in an edge across at
// least 30 % of the width: in the sixteenth of the height above the band that many columns
// differ from it. A picture centred with bars above and below has bands of the same height; a
// page number over a plain ground is too narrow). The half test needs the frame's shape: the
// form without it tells the first four kinds only. A picture whose own lower quarter is plain
// under a wide edge (a title over an empty page) counts as half too: the kind is meant for
// photographs.
enum class FrameKind { Content, Transparent, White, Flat, Half };
constexpr int kFrameKinds = 5;
constexpr int kFrameTolerance = 3;
FrameKind classifyFrame(const uint8_t* rgba, size_t pixels, int tolerance = kFrameTolerance);
// rgba holds width x height pixels, rows from the top (or from the bottom, as OpenGL reads
// them back, with bottomUp).
FrameKind classifyFrame(const uint8_t* rgba, int width, int height, bool bottomUp,
                        int tolerance = kFrameTolerance);
const char* frameKindName(FrameKind kind);  // "content", "transparent", "white", "flat", "half"

// root + path unless path is absolute (POSIX or Windows form).
std::string resolvePath(const std::string& root, const std::string& path);

}  // namespace qhost
