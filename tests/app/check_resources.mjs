// Reads the resources of Quillmere.exe, as Windows would, and checks what the system shows of
// the program: the icon group (seven PNG-compressed 32-bit sizes, under the number the window
// takes its icon from), the version and the manifest.
//   node check_resources.mjs Quillmere.exe
import { readFileSync } from "node:fs";

const file = readFileSync(process.argv[2]);
const problems = [];
const expect = (ok, what) => ok || problems.push(what);

// PE headers: the section table tells where the resource section lies.
const pe = file.readUInt32LE(0x3c);
const sections = file.readUInt16LE(pe + 6);
const optionalSize = file.readUInt16LE(pe + 20);
const table = pe + 24 + optionalSize;
let rsrc = null;
for (let i = 0; i < sections; i++) {
    const at = table + 40 * i;
    if (file.toString("latin1", at, at + 8).replace(/\0+$/, "") === ".rsrc") {
        rsrc = { virtual: file.readUInt32LE(at + 12), raw: file.readUInt32LE(at + 20) };
    }
}
if (!rsrc) throw new Error("no resource section");

// The resource tree: type, then name, then language; leaves point at the data.
function entries(offset) {
    const at = rsrc.raw + offset;
    const count = file.readUInt16LE(at + 12) + file.readUInt16LE(at + 14);
    return Array.from({ length: count }, (_, i) => ({
        id: file.readUInt32LE(at + 16 + 8 * i),
        target: file.readUInt32LE(at + 20 + 8 * i),
    }));
}
function resources(type) {
    const found = new Map();
    const kind = entries(0).find((e) => e.id === type);
    if (!kind) return found;
    for (const name of entries(kind.target & 0x7fffffff)) {
        const language = entries(name.target & 0x7fffffff)[0];
        const leaf = rsrc.raw + language.target;
        const start = file.readUInt32LE(leaf) - rsrc.virtual + rsrc.raw;
        found.set(name.id, file.subarray(start, start + file.readUInt32LE(leaf + 4)));
    }
    return found;
}

const icons = resources(3);
const groups = [...resources(14).values()];
expect(groups.length === 1, `one icon group, not ${groups.length}`);
// The webview library registers its window class with LoadImage(program, IDI_APPLICATION): a
// group of any other number leaves the window and the task bar with Windows' blank icon.
expect(resources(14).has(32512), `the icon group is not IDI_APPLICATION (32512): ${[...resources(14).keys()]}`);
if (groups.length === 1) {
    const group = groups[0];
    const count = group.readUInt16LE(4);
    const sizes = [];
    for (let i = 0; i < count; i++) {
        const at = 6 + 14 * i;
        sizes.push(group[at] || 256);
        expect(group.readUInt16LE(at + 6) === 32, `icon ${i} is not 32-bit`);
        const image = icons.get(group.readUInt16LE(at + 12));
        expect(image && image.readUInt32BE(0) === 0x89504e47, `icon ${i} is not a PNG`);
        if (image) expect(image.readUInt32BE(16) === sizes[i], `icon ${i} is not ${sizes[i]} wide`);
    }
    expect(sizes.join(" ") === "16 24 32 48 64 128 256", `icon sizes ${sizes.join(" ")}`);
}

const version = [...resources(16).values()][0];
const text = version ? version.toString("utf16le") : "";
for (const [key, value] of [
    ["ProductName", "Quillmere"],
    ["CompanyName", "Quillmere"],
    ["FileDescription", "Quillmere"],
    ["ProductVersion", "0.1.0 beta"],
]) {
    expect(new RegExp(`${key}\\0+${value.replace(".", "\\.")}\\0`).test(text), `version ${key}`);
}

const manifest = [...resources(24).values()][0]?.toString("utf8") ?? "";
for (const needle of [
    'level="asInvoker"',
    ">PerMonitorV2<",
    ">true/pm<",
    'name="Quillmere.Desktop"',
    'version="0.1.0.0"',
    'processorArchitecture="amd64"',
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
]) {
    expect(manifest.includes(needle), `manifest: ${needle}`);
}

if (problems.length) {
    console.error(problems.join("\n"));
    process.exit(1);
}
console.log("ok");
