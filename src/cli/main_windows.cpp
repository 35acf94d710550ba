// Windows speaks UTF-16 to a console program: its arguments come as UTF-16
// (main's char arguments would be in the ANSI code page, which loses what it
// cannot spell, so "--serial Zé-1" would never match), and a console shows
// every character only when it is written as UTF-16. The commands speak
// UTF-8: arguments are turned into UTF-8 here, and what they print goes to a
// console as UTF-16 and to a file or pipe as the UTF-8 it is.
#include "cli.h"
#include "work_pool.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdlib>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

namespace {

std::string ToUtf8(const wchar_t *text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return std::string();
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
    utf8.resize(static_cast<std::size_t>(size) - 1);
    return utf8;
}

// The length of text's leading part that ends on a whole UTF-8 sequence; the
// rest waits for the bytes that complete it.
std::size_t WholeSequences(const std::string &text)
{
    const std::size_t size = text.size();
    for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(text[size - back]);
        if ((byte & 0xC0) == 0x80)
            continue; // a continuation byte: look further back for its lead
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? size - back : size;
    }
    return size;
}

// A stream's text to a console, as UTF-16, a line at a time (and on every
// flush), so each of watch's lines shows as it happens. Bytes that are not
// UTF-8 show as U+FFFD.
class ConsoleBuffer : public std::streambuf {
public:
    explicit ConsoleBuffer(HANDLE console) : Console(console) {}
    ~ConsoleBuffer() override { sync(); }

protected:
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        const char byte = traits_type::to_char_type(c);
        xsputn(&byte, 1);
        return c;
    }

    std::streamsize xsputn(const char *text, std::streamsize count) override
    {
        Pending.append(text, static_cast<std::size_t>(count));
        if (Pending.find('\n') != std::string::npos)
            Write(WholeSequences(Pending));
        return count;
    }

    int sync() override
    {
        Write(WholeSequences(Pending));
        return 0;
    }

private:
    void Write(std::size_t length)
    {
        if (length == 0)
            return;
        const int units = MultiByteToWideChar(CP_UTF8, 0, Pending.data(), static_cast<int>(length), nullptr, 0);
        std::wstring wide(static_cast<std::size_t>(units), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, Pending.data(), static_cast<int>(length), wide.data(), units);
        DWORD written = 0;
        WriteConsoleW(Console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        Pending.erase(0, length);
    }

    HANDLE Console;
    std::string Pending;
};

bool IsConsole(HANDLE handle)
{
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode) != 0;
}

// Puts a console buffer under the stream while the commands run, when the
// stream goes to a console; a file or pipe keeps the C runtime's.
class ConsoleStream {
public:
    ConsoleStream(std::ostream &stream, DWORD which) : Stream(stream), Buffer(GetStdHandle(which))
    {
        if (IsConsole(GetStdHandle(which)))
            Previous = Stream.rdbuf(&Buffer);
    }
    ~ConsoleStream()
    {
        Stream.flush();
        if (Previous)
            Stream.rdbuf(Previous);
    }
    ConsoleStream(const ConsoleStream &) = delete;
    ConsoleStream &operator=(const ConsoleStream &) = delete;

private:
    std::ostream &Stream;
    ConsoleBuffer Buffer;
    std::streambuf *Previous = nullptr;
};

} // namespace

int wmain(int argc, wchar_t **argv)
{
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(ToUtf8(argv[i]));
    int exit = 0;
    {
        const ConsoleStream out(std::cout, STD_OUTPUT_HANDLE);
        const ConsoleStream err(std::cerr, STD_ERROR_HANDLE);
        exit = zidovizez::cli::RunCli(args, std::cout, std::cerr);
    }
    // A watch stopped while a unit hung leaves its attempt waiting on the
    // device: end here, without tearing down the services under it.
    if (zidovizez::cli::WorkLeftRunning())
        std::_Exit(exit);
    return exit;
}
