#include "console_windows.h"

namespace zidovizez::cli {

namespace {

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

bool IsConsole(HANDLE handle)
{
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode) != 0;
}

} // namespace

ConsoleBuffer::int_type ConsoleBuffer::overflow(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

// A count short of the text's makes the stream fail.
std::streamsize ConsoleBuffer::xsputn(const char *text, std::streamsize count)
{
    if (Failed)
        return 0;
    Pending.append(text, static_cast<std::size_t>(count));
    if (Pending.find('\n') != std::string::npos && !Write(WholeSequences(Pending)))
        return 0;
    return count;
}

int ConsoleBuffer::sync() { return !Failed && Write(WholeSequences(Pending)) ? 0 : -1; }

bool ConsoleBuffer::Write(std::size_t length)
{
    if (length == 0)
        return true;
    const int units = MultiByteToWideChar(CP_UTF8, 0, Pending.data(), static_cast<int>(length), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, Pending.data(), static_cast<int>(length), wide.data(), units);
    DWORD written = 0;
    // A console that went away, or a handle that is no console after all,
    // takes nothing: the output is lost, and the command must say so.
    Failed = !WriteConsoleW(Console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) ||
             written != wide.size();
    Pending.erase(0, length);
    return !Failed;
}

ConsoleStream::ConsoleStream(std::ostream &stream, DWORD which) : Stream(stream), Buffer(GetStdHandle(which))
{
    if (IsConsole(GetStdHandle(which)))
        Previous = Stream.rdbuf(&Buffer);
}

ConsoleStream::~ConsoleStream()
{
    Stream.flush();
    if (Previous)
        Stream.rdbuf(Previous);
}

} // namespace zidovizez::cli
