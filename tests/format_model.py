"""What the pixel-format check makes of a struct-style format string, in plain Python.

The check takes one element only: a single 4-byte unsigned integer at offset 0. `judge` reads
a format string the way the rules for buffer formats describe and gives None for a string
that describes exactly that element, or the text of the ValueError that refuses it.

Where the rules leave a form open, this module takes the module's documented choices: an
unmatched "}" is not understood, names, records and dimension lists that the string leaves
open have their own "Unexpected end" messages, a repeat count at the very end has one too,
a record repeated zero times describes nothing, and a character that a count cannot stand
before is not understood. Records nest to any depth: the open ones are kept in a list, not in
Python's call stack, and a body is read again, from its start, as often as its count says.
"""

MISMATCH = "Buffer dtype mismatch, expected %s%s%s but got %s"


class Refused(Exception):
    def __init__(self, message):
        super().__init__(message)
        self.message = message


def not_understood(byte):
    return Refused(f"Does not understand character buffer dtype format string ('{chr(byte)}')")


def wrong_element(text):
    return Refused(MISMATCH % ("'", "uint32_t", "'", text))


def surplus(text):
    return Refused(MISMATCH % ("", "end", "", text))


# letter -> (is an unsigned integer, size in standard modes, size in native modes, text)
LONG_SIZE = 8  # the usual 64-bit Unix data model
LETTERS = {
    "?": (True, 1, 1, "'bool'"),
    "c": (False, 1, 1, "'char'"),
    "b": (False, 1, 1, "'signed char'"),
    "B": (True, 1, 1, "'unsigned char'"),
    "h": (False, 2, 2, "'short'"),
    "H": (True, 2, 2, "'unsigned short'"),
    "i": (False, 4, 4, "'int'"),
    "I": (True, 4, 4, "'unsigned int'"),
    "l": (False, 4, LONG_SIZE, "'long'"),
    "L": (True, 4, LONG_SIZE, "'unsigned long'"),
    "q": (False, 8, 8, "'long long'"),
    "Q": (True, 8, 8, "'unsigned long long'"),
    "f": (False, 4, 4, "'float'"),
    "d": (False, 8, 8, "'double'"),
    "g": (False, 16, 16, "'long double'"),
    "O": (False, 8, 8, "Python object"),
    "s": (False, 1, 1, "a string"),
    "p": (False, 1, 1, "a string"),
}
COMPLEX = {
    "f": "'complex float'",
    "d": "'complex double'",
    "g": "'complex long double'",
}

BLANKS = b" \n\r"
DIMENSION_BLANKS = b" \t\n\v\f\r"
DIGITS = b"0123456789"


class _Record:
    """An open record: where its body starts, how often it is read, the readings done, and
    whether the current reading, or an earlier one, has described an item."""

    def __init__(self, body, readings, outer_describing, before):
        self.body = body
        self.readings = readings
        self.outer_describing = outer_describing
        self.before = before  # the padding counted before the current reading
        self.done = 0
        self.described = False
        self.described_earlier = False


class _Reader:
    def __init__(self, text):
        self.s = text
        self.i = 0
        self.mode = "@"  # "@" native aligned, "^" native, "=" standard
        self.offset = 0  # padding bytes before the element
        self.found = False  # the element has been read
        self.run = None  # [key, mode, count, text, unsigned, size]

    def peek(self, k=0):
        j = self.i + k
        return self.s[j] if j < len(self.s) else None

    # A run is judged when the reading moves past it.
    def judge(self):
        run, self.run = self.run, None
        if run is None:
            return
        key, mode, count, text, unsigned, standard, native = run
        if self.found:
            raise surplus(text)
        size = standard if mode == "=" else native
        if not unsigned or size != 4:
            raise wrong_element(text)
        offset = self.offset
        if mode == "@":
            offset = -(-offset // 4) * 4
        if offset != 0:
            raise Refused(f"Buffer dtype mismatch; next field is at offset {offset} but 0 expected")
        if count != 1:
            raise surplus(text)
        self.found = True

    def items(self, key, count, text, unsigned, standard, native, describing):
        if not describing or count == 0:
            return False
        if self.run is not None and self.run[0] == key and self.run[1] == self.mode:
            self.run[2] += count
        else:
            self.judge()
            self.run = [key, self.mode, count, text, unsigned, standard, native]
        return True

    def count(self):
        start = self.i
        while self.peek() is not None and self.peek() in DIGITS:
            self.i += 1
        return int(self.s[start : self.i])

    def read(self):
        """Reads the whole string; records are the open entries of `records`, innermost last."""
        records = []
        describing = True
        while True:
            c = self.peek()
            if c is None:
                if records:
                    raise Refused("Unexpected end of format string, expected '}'")
                self.judge()
                return
            count = None
            if c in DIGITS:
                count = self.count()
                c = self.peek()
                if c is None:
                    raise Refused("Unexpected end of format string after a repeat count")
                if chr(c) not in LETTERS and c not in b"ZxT(":
                    raise not_understood(c)
            n = 1 if count is None else count
            ch = chr(c)
            if c in BLANKS:
                self.i += 1
            elif ch in "@^=<":
                if describing:
                    self.mode = {"@": "@", "^": "^", "=": "=", "<": "="}[ch]
                self.i += 1
            elif ch in ">!":
                raise Refused("Big-endian buffer not supported on little-endian compiler")
            elif ch in LETTERS:
                unsigned, standard, native, text = LETTERS[ch]
                if self.items(ch, n, text, unsigned, standard, native, describing) and records:
                    records[-1].described = True
                self.i += 1
            elif ch == "Z":
                nxt = self.peek(1)
                if nxt is None or chr(nxt) not in COMPLEX:
                    raise Refused("Unexpected format string character: 'Z'")
                text = COMPLEX[chr(nxt)]
                if self.items("Z" + chr(nxt), n, text, False, 0, 0, describing) and records:
                    records[-1].described = True
                self.i += 2
            elif ch == "x":
                self.judge()
                if describing and not self.found:
                    self.offset += n
                self.i += 1
            elif ch == "T":
                if self.peek(1) != ord("{"):
                    raise Refused("Buffer acquisition: Expected '{' after 'T'")
                self.judge()
                self.i += 2
                # A record repeated zero times, or inside one, is read once, describing nothing.
                readings = n if describing else 0
                records.append(_Record(self.i, readings, describing, self.offset))
                describing = readings > 0
            elif ch == "}":
                if not records:
                    raise not_understood(c)
                self.judge()
                record = records[-1]
                record.done += 1
                if record.described and record.done < record.readings:
                    self.i = record.body  # the next reading
                    record.described, record.described_earlier = False, True
                    record.before = self.offset
                    continue
                if not record.described and record.done < record.readings and not self.found:
                    # A reading that describes no item only adds its padding; the others
                    # would add the same.
                    self.offset += (self.offset - record.before) * (record.readings - record.done)
                records.pop()
                describing = record.outer_describing
                if records and (record.described or record.described_earlier):
                    records[-1].described = True
                self.i += 1
            elif ch == ":":
                end = self.s.find(b":", self.i + 1)
                if end < 0:
                    raise Refused("Unexpected end of format string, expected ':'")
                self.i = end + 1
            elif ch == "(":
                self.judge()
                if n != 1:
                    raise Refused("Cannot handle repeated arrays in format string")
                self.dimensions()
            else:
                raise not_understood(c)

    def dimensions(self):
        self.i += 1
        numbers = 0
        self.skip_blanks()
        if self.peek() == ord(")"):
            self.i += 1
            return
        while True:
            self.skip_blanks()
            c = self.peek()
            if c is None:
                raise Refused("Unexpected end of format string, expected ')'")
            if c not in DIGITS:
                raise not_understood(c)
            self.count()
            numbers += 1
            self.skip_blanks()
            c = self.peek()
            if c is None:
                raise Refused("Unexpected end of format string, expected ')'")
            if c == ord(")"):
                self.i += 1
                break
            if c != ord(","):
                raise Refused(f"Expected a comma in format string, got '{chr(c)}'")
            self.i += 1
        raise Refused(f"Expected 0 dimension(s), got {numbers}")

    def skip_blanks(self):
        while self.peek() is not None and self.peek() in DIMENSION_BLANKS:
            self.i += 1


def judge(format):
    """None if `format` (bytes, read up to a NUL) describes the element, else the message."""
    text = bytes(format).split(b"\0", 1)[0]
    reader = _Reader(text)
    try:
        reader.read()
        if not reader.found:
            raise wrong_element("end")
    except Refused as refused:
        return refused.message
    return None
