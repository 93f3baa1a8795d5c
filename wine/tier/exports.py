"""A copy of a DLL that lacks one named export: the name in its export
table is changed in its last letter to '_', which keeps the table's names
in the sorted order the loader's binary search needs, so the loader finds
every other name and not this one."""
import struct


def _sections(data, pe):
    count, = struct.unpack_from("<H", data, pe + 6)
    optional_size, = struct.unpack_from("<H", data, pe + 20)
    first = pe + 24 + optional_size
    for i in range(count):
        size, address, raw_size, raw = struct.unpack_from("<IIII", data, first + 40 * i + 8)
        yield address, max(size, raw_size), raw


def export_names(data):
    """The export table's names with their file offsets, in table order."""
    pe, = struct.unpack_from("<I", data, 0x3C)
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    sections = list(_sections(data, pe))

    def offset(rva):
        for address, size, raw in sections:
            if address <= rva < address + size:
                return rva - address + raw
        raise ValueError(f"address {rva:#x} in no section")

    table_rva, = struct.unpack_from("<I", data, pe + 24 + 96)  # PE32 export directory
    table = offset(table_rva)
    count, = struct.unpack_from("<I", data, table + 24)  # number of names
    names, = struct.unpack_from("<I", data, table + 32)  # address of the names' table
    found = []
    for i in range(count):
        at = offset(struct.unpack_from("<I", data, offset(names) + 4 * i)[0])
        found.append((data[at:data.index(b"\0", at)].decode("ascii"), at))
    return found


def without_export(data, name):
    for found, at in export_names(data):
        if found == name:
            changed = (name[:-1] + "_").encode("ascii")
            data = data[:at] + changed + data[at + len(changed):]
            names = [n for n, _ in export_names(data)]
            if names != sorted(names):
                raise ValueError(f"{name} cannot be hidden without unsorting the table")
            return data
    raise KeyError(f"no export {name}")
