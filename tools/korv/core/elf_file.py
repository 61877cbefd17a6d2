"""What the tools need from an x86-64 ELF file, read with the standard
library only: its interpreter, whether it is linked dynamically, the
libraries and symbols it names, its build-id and its function symbols."""

import struct

kElfMagic = b"\x7fELF"
kClass64 = 2
kLittleEndian = 1
kProgramInterpreter = 3  # PT_INTERP
kDynamicSegment = 2  # PT_DYNAMIC
kNoteSegment = 4  # PT_NOTE
kSymbolTable = 2  # SHT_SYMTAB
kDynamicSymbols = 11  # SHT_DYNSYM
kDynamicSection = 6  # SHT_DYNAMIC
kNoteSection = 7  # SHT_NOTE
kNoBits = 8  # SHT_NOBITS
kCompressed = 0x800  # SHF_COMPRESSED
kNeeded = 1  # DT_NEEDED
kBuildIdNote = 3  # NT_GNU_BUILD_ID
kFunction = 2  # STT_FUNC
kIndirectFunction = 10  # STT_GNU_IFUNC
kUndefined = 0  # SHN_UNDEF


class ElfError(Exception):
    pass


class Section:
    def __init__(self, name, kind, flags, offset, size, link, entrySize):
        self.name, self.kind, self.flags = name, kind, flags
        self.offset, self.size, self.link, self.entrySize = offset, size, link, entrySize


class Symbol:
    def __init__(self, name, value, size, kind, defined):
        self.name, self.value, self.size, self.kind, self.defined = (
            name, value, size, kind, defined)


class ElfFile:
    """segments: [(type, offset, fileSize)]; sections: [Section]."""

    def __init__(self, data, segments, sections):
        self.data, self.segments, self.sections = data, segments, sections

    def _Bytes(self, offset, size):
        if offset < 0 or size < 0 or offset + size > len(self.data):
            raise ElfError("a segment or section runs past the end of the file")
        return self.data[offset:offset + size]

    def Interpreter(self):
        """The program interpreter's path, or None (a static program or a
        library)."""
        for kind, offset, size in self.segments:
            if kind == kProgramInterpreter:
                return self._Bytes(offset, size).split(b"\0", 1)[0].decode(errors="replace")
        return None

    def IsDynamic(self):
        return any(kind == kDynamicSegment for kind, _, _ in self.segments)

    def _Section(self, kind):
        return next((s for s in self.sections if s.kind == kind), None)

    def _String(self, table, offset):
        if table is None or offset >= table.size:
            return ""
        raw = self._Bytes(table.offset, table.size)
        return raw[offset:].split(b"\0", 1)[0].decode(errors="replace")

    def Needed(self):
        """The DT_NEEDED names of the dynamic section."""
        dynamic = self._Section(kDynamicSection)
        if dynamic is None:
            return []
        strings = self.sections[dynamic.link] if dynamic.link < len(self.sections) else None
        raw = self._Bytes(dynamic.offset, dynamic.size)
        names = []
        for tag, value in struct.iter_unpack("<qQ", raw[:len(raw) // 16 * 16]):
            if tag == 0:
                break
            if tag == kNeeded:
                names.append(self._String(strings, value))
        return names

    def Symbols(self, kind=kSymbolTable):
        """[Symbol] of the symbol table (kSymbolTable) or of the dynamic
        symbols (kDynamicSymbols)."""
        table = self._Section(kind)
        if table is None or table.kind == kNoBits:
            return []
        if table.flags & kCompressed:
            raise ElfError("the symbol table is compressed")
        strings = self.sections[table.link] if table.link < len(self.sections) else None
        raw = self._Bytes(table.offset, table.size)
        symbols = []
        for nameOffset, info, _, sectionIndex, value, size in struct.iter_unpack(
                "<IBBHQQ", raw[:len(raw) // 24 * 24]):
            symbols.append(Symbol(self._String(strings, nameOffset), value, size, info & 0xF,
                                  sectionIndex != kUndefined))
        return symbols

    def BuildId(self):
        """The GNU build-id as lower-case hex, or None."""
        notes = [(s.offset, s.size) for s in self.sections if s.kind == kNoteSection]
        notes += [(offset, size) for kind, offset, size in self.segments if kind == kNoteSegment]
        for offset, size in notes:
            raw = self._Bytes(offset, size)
            at = 0
            while at + 12 <= len(raw):
                nameSize, descSize, kind = struct.unpack_from("<III", raw, at)
                nameEnd = at + 12 + (nameSize + 3) // 4 * 4
                descEnd = nameEnd + (descSize + 3) // 4 * 4
                if descEnd > len(raw):
                    break
                if kind == kBuildIdNote and raw[at + 12:at + 12 + nameSize] == b"GNU\0":
                    return raw[nameEnd:nameEnd + descSize].hex()
                at = descEnd
        return None


def ParseElf(data):
    """An ElfFile of a 64-bit little-endian ELF image; ElfError otherwise."""
    if data[:4] != kElfMagic:
        raise ElfError("not an ELF file")
    if len(data) < 64 or data[4] != kClass64 or data[5] != kLittleEndian:
        raise ElfError("not a 64-bit little-endian ELF file")
    (phOffset, shOffset, _, _, phEntry, phCount, shEntry, shCount,
     shNames) = struct.unpack_from("<QQIHHHHHH", data, 32)
    segments = []
    for i in range(phCount):
        at = phOffset + i * phEntry
        if at + 56 > len(data):
            raise ElfError("the program headers run past the end of the file")
        kind, _, offset, _, _, fileSize = struct.unpack_from("<IIQQQQ", data, at)
        segments.append((kind, offset, fileSize))
    raw = []
    for i in range(shCount):
        at = shOffset + i * shEntry
        if at + 64 > len(data):
            raise ElfError("the section headers run past the end of the file")
        nameOffset, kind, flags, _, offset, size, link, _, _, entrySize = struct.unpack_from(
            "<IIQQQQIIQQ", data, at)
        raw.append(Section(nameOffset, kind, flags, offset, size, link, entrySize))
    elf = ElfFile(data, segments, raw)
    if shNames < len(raw):
        for section in raw:
            section.name = elf._String(raw[shNames], section.name)
    return elf


def ReadElf(path):
    try:
        with open(path, "rb") as f:
            return ParseElf(f.read())
    except OSError as e:
        raise ElfError(f"{path}: {e.strerror}")
    except ElfError as e:
        raise ElfError(f"{path}: {e}")
