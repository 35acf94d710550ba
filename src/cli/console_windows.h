// What zidovizez-cli prints, to a Windows console: as UTF-16, the console's
// own encoding, so every character shows; a file or pipe gets the UTF-8 the
// commands speak.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <ostream>
#include <streambuf>
#include <string>

namespace zidovizez::cli {

// A stream's text to a console, as UTF-16, a line at a time (and on every
// flush), so each of watch's lines shows as it happens. Bytes that are not
// UTF-8 show as U+FFFD. A console that takes less than the whole text fails
// the stream, as a full disk does a file.
class ConsoleBuffer : public std::streambuf {
public:
    explicit ConsoleBuffer(HANDLE console) : Console(console) {}
    ~ConsoleBuffer() override { sync(); }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char *text, std::streamsize count) override;
    int sync() override;

private:
    bool Write(std::size_t length);

    HANDLE Console;
    std::string Pending;
    bool Failed = false;
};

// Puts a console buffer under the stream while the commands run, when the
// stream goes to a console; a file or pipe keeps the C runtime's.
class ConsoleStream {
public:
    ConsoleStream(std::ostream &stream, DWORD which);
    ~ConsoleStream();
    ConsoleStream(const ConsoleStream &) = delete;
    ConsoleStream &operator=(const ConsoleStream &) = delete;

private:
    std::ostream &Stream;
    ConsoleBuffer Buffer;
    std::streambuf *Previous = nullptr;
};

} // namespace zidovizez::cli
