// Output names, as the crushlet program makes them: the input's name with its extension (from
// the last dot of the last path component on) replaced, by "lzss" when packing and by "out"
// when unpacking. "a.tar.gz" gives "a.tar.lzss", ".profile" gives ".lzss", "README" gives
// "README.lzss".

export const PACKED_EXTENSION = "lzss";
export const UNPACKED_EXTENSION = "out";

export function replaceExtension(name, extension) {
  const stop = Math.max(
    name.lastIndexOf("."),
    name.lastIndexOf("/"),
    name.lastIndexOf("\\"),
    name.lastIndexOf(":"),
  );
  const stem = stop >= 0 && name[stop] === "." ? name.slice(0, stop) : name;
  return `${stem}.${extension}`;
}

export function outputName(inputName, op) {
  return replaceExtension(inputName, op === "pack" ? PACKED_EXTENSION : UNPACKED_EXTENSION);
}
