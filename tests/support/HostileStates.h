/*
 * Builds saved states that no loader should accept, plus a watchdog that limits how long loading
 * one may take. stateFrame wraps any text in the framework's binary frame. repeated and overlong
 * build the large and malformed texts that hostileStates gathers under readable names. A Watchdog
 * starts a waiting thread when it is made and stops it when it is destroyed; if it is not
 * destroyed within its limit, the whole process ends with status 3.
 */
#pragma once

// Saved states that a host might hand back from a damaged or crafted project,
// shared by the processor's and the CLAP module's state tests, and a watchdog
// that turns a hang while loading one into a failed test.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorla::test
{
// The framework's binary XML frame around the given text, byte by byte, so
// that the text may be anything at all.
inline std::vector<uint8_t> stateFrame (const std::string& text)
{
    std::vector<uint8_t> bytes { 0x56, 0x43, 0x32, 0x21 };
    const auto length = static_cast<uint32_t> (text.size());

    // The text's length follows the four header bytes, least significant byte first: a 300-byte
    // text gives 2C 01 00 00.
    for (int i = 0; i < 4; ++i)
        bytes.push_back (static_cast<uint8_t> (length >> (8 * i)));

    // The text is copied byte for byte with no escaping, then one zero byte follows; the length
    // field does not count that zero.
    bytes.insert (bytes.end(), text.begin(), text.end());
    bytes.push_back (0);
    return bytes;
}

struct HostileState
{
    std::string name;
    std::vector<uint8_t> bytes;
};

inline std::string repeated (const std::string& part, int count)
{
    std::string text;
    // Reserving the final size once avoids regrowing the string: 200000 copies of "<a>" take
    // 600000 bytes.
    text.reserve (part.size() * static_cast<size_t> (count));
    for (int i = 0; i < count; ++i)
        text += part;
    return text;
}

// Each character of the text in the overlong two-byte form that a lenient
// UTF-8 decoder turns back into it.
inline std::string overlong (const std::string& ascii)
{
    std::string text;
    for (const auto c : ascii)
    {
        // The high two bits go in a C0 lead byte and the low six in a continuation byte, so '<'
        // (0x3C) becomes C0 BC.
        text += static_cast<char> (0xc0 | (static_cast<unsigned char> (c) >> 6));
        text += static_cast<char> (0x80 | (c & 0x3f));
    }
    return text;
}

// Every one of these must be refused without changing anything, quickly.
inline std::vector<HostileState> hostileStates()
{
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    // A well-formed parameter element, so that most roots have an ordinary child next to the
    // hostile part.
    const std::string param = "<PARAM id=\"mix\" value=\"0.9\"/>";

    std::string attributes;
    // Each name is unique (a0, a1, …), so the root carries about 2 MB of distinct attributes.
    for (int i = 0; i < 200000; ++i)
        attributes += " a" + std::to_string (i) + "=\"1\"";

    std::string bomb = "<!DOCTYPE VORLA [<!ENTITY a0 \"lol\">";
    // a0 is three characters and each later entity holds ten references to the one before, so a9
    // expands to 10^9 copies of a0: 3·10^9 characters.
    for (int i = 1; i < 10; ++i)
        bomb += "<!ENTITY a" + std::to_string (i) + " \"" + repeated ("&a" + std::to_string (i - 1) + ";", 10) + "\">";
    bomb += "]>";

    auto truncatedFrame = stateFrame (declaration + "<VORLA><PARAM id=\"mix\" value=\"0.9\"/></VORLA>");
    // Halving the bytes keeps the header, but the length field now promises more bytes than
    // follow, and the closing zero is gone.
    truncatedFrame.resize (truncatedFrame.size() / 2);

    // In the overlong entries the attribute value starts with "1" and then hides, in two-byte
    // forms, a closing quote, '>' and 2000 or 100000 opening tags, which a lenient decoder would
    // read as markup.
    return {
        { "entity that expands into a processing instruction",
          stateFrame ("<?xml version=\"1.0\"?><!DOCTYPE VORLA [p p p p <!ENTITY e \"<a>x<&#63;p?>y</a>\">]><VORLA>&e;</VORLA>") },
        { "entity bomb", stateFrame (declaration + bomb + "<VORLA editorWidth=\"&a9;\">" + param + "</VORLA>") },
        { "DOCTYPE alone", stateFrame (declaration + "<!DOCTYPE VORLA><VORLA>" + param + "</VORLA>") },
        { "elements nested 200000 deep",
          stateFrame (declaration + "<VORLA>" + repeated ("<a>", 200000) + repeated ("</a>", 200000) + "</VORLA>") },
        { "a grandchild", stateFrame ("<VORLA><PARAM id=\"mix\" value=\"0.9\"><x/></PARAM></VORLA>") },
        { "200000 attributes", stateFrame ("<VORLA" + attributes + ">" + param + "</VORLA>") },
        { "processing instruction inside an element", stateFrame ("<VORLA>a<?b?>c</VORLA>") },
        { "processing instruction between children", stateFrame ("<VORLA>" + param + "<?b?>" + param + "</VORLA>") },
        { "comment", stateFrame ("<VORLA><!-- note -->" + param + "</VORLA>") },
        { "CDATA section", stateFrame ("<VORLA><![CDATA[<PARAM/>]]></VORLA>") },
        { "truncated frame", truncatedFrame },
        { "unclosed root", stateFrame ("<VORLA>" + param) },
        { "closing tag of another element", stateFrame ("<VORLA>" + param + "</VORLB>") },
        { "invalid UTF-8 in a name", stateFrame ("<VORLA><PARAM i\xff" "d=\"mix\" value=\"0.9\"/></VORLA>") },
        { "invalid UTF-8 in a value", stateFrame ("<VORLA><PARAM id=\"mix\" value=\"0.\xf8\x88\x80\x80\x80\"/></VORLA>") },
        { "UTF-8 sequence cut short at the end", stateFrame ("<VORLA editorWidth=\"\xe2\x82") },
        { "character reference beyond Unicode", stateFrame ("<VORLA editorWidth=\"&#4294967295;\">" + param + "</VORLA>") },
        { "hexadecimal reference at the end of the text", stateFrame ("<VORLA editorWidth=\"&#x") },
        { "undeclared entity", stateFrame ("<VORLA editorWidth=\"&e;\">" + param + "</VORLA>") },
        { "text after the root", stateFrame ("<VORLA>" + param + "</VORLA>trailing") },
        { "markup in overlong forms",
          stateFrame ("<VORLA editorWidth=\"1" + overlong ("\">" + repeated ("<a>", 2000)) + "\">" + param + "</VORLA>") },
        { "100000 elements in overlong forms",
          stateFrame ("<VORLA editorWidth=\"1" + overlong ("\">" + repeated ("<a>", 100000)) + "\">" + param + "</VORLA>") },
        { "overlong three-byte form", stateFrame ("<VORLA editorWidth=\"\xe0\x80\xbc\">" + param + "</VORLA>") },
        { "surrogate in a value", stateFrame ("<VORLA><PARAM id=\"mix\" value=\"0.9\xed\xa0\x80\"/></VORLA>") },
        { "a value beyond U+10FFFF", stateFrame ("<VORLA><PARAM id=\"mix\" value=\"\xf4\x90\x80\x80\"/></VORLA>") },
        { "a value longer than any the processor writes",
          stateFrame ("<VORLA editorWidth=\"" + repeated ("&amp;", 2000) + "\">" + param + "</VORLA>") },
        { "4 MB of references", stateFrame ("<VORLA editorWidth=\"" + repeated ("&amp;", 800000) + "\">" + param + "</VORLA>") },
        { "a state of 100 KB", stateFrame (declaration + "<VORLA>" + repeated (param, 3500) + "</VORLA>") },
    };
}

// Ends the process with a message when it is not disarmed (destroyed) within
// the limit: a loader that hangs fails the test run instead of stalling it.
class Watchdog
{
public:
    Watchdog (std::string whatToGuard, std::chrono::seconds limit)
        : what (std::move (whatToGuard)),
          thread ([this, limit] {
              std::unique_lock<std::mutex> lock (mutex);
              // With a predicate, wait_for returns false only if done is still false when the
              // limit runs out. A spurious wake-up does not end the wait early, and if the
              // destructor already set done, the wait returns at once.
              if (! disarmed.wait_for (lock, limit, [this] { return done; }))
              {
                  std::fprintf (stderr, "hung for %lld s: %s\n", static_cast<long long> (limit.count()), what.c_str());
                  // _Exit ends the process at once, without destructors or atexit handlers. stderr
                  // is unbuffered, so the message above is already written.
                  std::_Exit (3);
              }
          })
    {
    }

    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock (mutex);
            // done is set under the mutex so the waiting thread cannot test the predicate, find it
            // false, and then sleep through the notify.
            done = true;
        }
        disarmed.notify_one();
        // Joining before the members are destroyed matters because the thread's lambda still reads
        // mutex, disarmed and done.
        thread.join();
    }

    Watchdog (const Watchdog&) = delete;
    Watchdog& operator= (const Watchdog&) = delete;

private:
    std::string what;
    std::mutex mutex;
    std::condition_variable disarmed;
    bool done = false;
    // Declared last on purpose: members are built in declaration order, and the thread starts in
    // its initialiser using what, mutex, disarmed and done, so those must already exist.
    std::thread thread;
};
} // namespace vorla::test
