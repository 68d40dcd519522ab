// Every part that the build links into a released program or carries in a released file is named
// in the bill of materials, at the version installed here. What is linked and carried is read
// from the build, not from a list: the linker's maps (archive members and shared libraries taken)
// of the programs and of the server, the headers the compiler read for those objects (ninja's
// dependency log), the font the page carries (CMake's cache), the binaries the packages and the
// installer carry, and the packages' Depends.
// Without SBOM.json, it checks the bill that packaging/sbom.mjs makes from the two trees' files.
//   node sbom_test.mjs WINDOWS_TREE PACKAGE_TREE [SBOM.json]
import { createHash } from "node:crypto";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, realpathSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join, relative, resolve } from "node:path";

const run = (program, ...args) => execFileSync(program, args, { encoding: "utf8", maxBuffer: 1 << 30 });
const sha256 = (file) => createHash("sha256").update(readFileSync(file)).digest("hex");
const sourceRoot = realpathSync(new URL("../..", import.meta.url).pathname);
const scratch = mkdtempSync(join(tmpdir(), "sbom-test-"));
process.on("exit", () => rmSync(scratch, { recursive: true, force: true }));

const [windowsTree, packageTree, given] = process.argv.slice(2);
const version = readFileSync(join(packageTree, "CMakeCache.txt"), "utf8").match(/^CMAKE_PROJECT_VERSION:\w+=(.*)$/m)[1];
const stage = join(windowsTree, "packaging", "stage");
const deb = join(packageTree, `quillmere_${version}_amd64.deb`);
const serverDeb = join(packageTree, `quillmere-server_${version}_amd64.deb`);
const sbomFile = given ?? join(scratch, "sbom.json");
if (!given) {
    run(process.execPath, join(sourceRoot, "packaging", "sbom.mjs"), join(sourceRoot, "packaging", "components.tsv"),
        join(sourceRoot, "node_modules"), version, sbomFile, join(windowsTree, `Quillmere-${version}-setup.exe`),
        join(stage, "Quillmere.exe"), deb, serverDeb);
}

// The bill's parts: bom-ref -> component, and each file's hash.
const named = new Map();
const hashes = new Set();
(function walk(components) {
    for (const c of components ?? []) {
        named.set(c["bom-ref"], c);
        for (const h of c.hashes ?? []) hashes.add(h.content);
        walk(c.components);
    }
})(JSON.parse(readFileSync(sbomFile, "utf8")).components);

const missing = [];
const reported = new Set();
const versions = new Map();
function versionOf(name) {
    if (!versions.has(name)) versions.set(name, run("dpkg-query", "-W", "-f=${Version}\\n", name).trim().split("\n")[0]);
    return versions.get(name);
}
function expect(carrier, origin, name, why) {
    const ref = `${carrier}/${origin}/${name}`;
    const part = named.get(ref);
    if (!part && !reported.has(ref)) missing.push(`${carrier}: ${origin} package ${name} (${why})`);
    reported.add(ref);
    if (!part) return;
    if (origin === "debian") {
        const installed = versionOf(name);
        if (part.version !== installed) missing.push(`${carrier}: ${name} ${installed}, not ${part.version}`);
    }
}

// The Debian package that owns a file, as it is or once its links are resolved: from dpkg's file
// lists, read once (a dpkg-query per header would take minutes).
const owners = new Map();
const info = "/var/lib/dpkg/info";
for (const list of readdirSync(info).filter((f) => f.endsWith(".list"))) {
    const name = list.replace(/(:[^.]+)?\.list$/, "");
    for (const path of readFileSync(join(info, list), "utf8").split("\n")) owners.set(path, name);
}
const ownerOf = (path) => owners.get(resolve(path)) ?? owners.get(realpathSync(path)) ?? null;

// A file from outside the build: an npm package's (under node_modules/NAME/) or a Debian one's.
function origin(tree, path) {
    const npm = realpathSync(path).match(/\/node_modules\/((?:@[^/]+\/)?[^/]+)\//);
    if (npm) return ["npm", npm[1]];
    const owner = ownerOf(path);
    if (!owner) throw new Error(`${path}, read by the build of ${tree}, belongs to no package`);
    return ["debian", owner];
}

// What the program TARGET of a tree linked, from its map TARGET.map.
function programParts(carrier, tree, target) {
    const map = readFileSync(join(tree, `${target}.map`), "utf8");
    const inTree = (path) => !relative(tree, path).startsWith("..");
    // Archive members taken, and objects and shared libraries loaded.
    const members = [...map.matchAll(/^(\S+?\.a)\(([^)]+)\)/gm)].map((m) => [resolve(tree, m[1]), m[2]]);
    const loaded = [...map.matchAll(/^LOAD (\S+)/gm)].map((m) => resolve(tree, m[1]));
    const objects = new Set();
    for (const [archive, member] of members) {
        if (inTree(archive)) {
            objects.add(`${basename(archive).replace(/^lib(.*)\.a$/, "$1")}.dir/${member}`);
        } else {
            expect(carrier, ...origin(tree, archive), `linked from ${archive}`);
        }
    }
    for (const file of loaded) {
        if (inTree(file)) objects.add(`${target}.dir/${basename(file)}`);
        else if (!/\.(so(\.\d+)*|a)$/.test(file)) expect(carrier, ...origin(tree, file), `start file ${file}`);
    }
    // What the compiler read for those objects: sources and headers from outside the tree.
    let current = null;
    for (const line of run("ninja", "-C", tree, "-t", "deps").split("\n")) {
        const object = line.match(/^(\S+): #deps/);
        if (object) {
            const key = object[1].match(/([^/]+\.dir)\/(?:.*\/)?([^/]+)$/);
            current = key && objects.has(`${key[1]}/${key[2]}`) ? object[1] : null;
        } else if (current && line.trim().startsWith("/")) {
            const path = line.trim();
            const vendored = relative(join(sourceRoot, "third_party"), realpathSync(path))
                .match(/^([^./][^/]*)\//);
            if (vendored) expect(carrier, "vendored", vendored[1], `${current} reads ${path}`);
            else if (!inTree(realpathSync(path)) && !isOurs(path)) {
                expect(carrier, ...origin(tree, path), `${current} reads ${path}`);
            }
        }
    }
}

function pageFont(carrier, tree) {
    const font = readFileSync(join(tree, "CMakeCache.txt"), "utf8").match(/^QM_PAGE_FONT_SOURCE:\w+=(.*)$/m)[1];
    expect(carrier, ...origin(tree, font), "the page carries its font");
}

function isOurs(path) {
    const real = realpathSync(path);
    return !relative(sourceRoot, real).startsWith("..") && !real.includes("/node_modules/");
}

// A shared library that a carried ELF file needs and the package does not carry: the package must
// depend on the Debian package that holds it.
function dependedOn(folder, file) {
    for (const [, soname] of run("objdump", "-p", file).matchAll(/^\s*NEEDED\s+(\S+)$/gm)) {
        if (run("find", folder, "-name", soname).trim()) continue;
        const path = ["/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu"].map((d) => join(d, soname))
            .find((p) => { try { return statSync(p).isFile(); } catch { return false; } });
        const owner = path && ownerOf(path);
        if (owner) expect("deb-depends", "debian", owner, `${basename(file)} needs ${soname}`);
        else missing.push(`deb: ${basename(file)} needs ${soname}, which no package here holds`);
    }
}

// Binaries a released file carries besides the program: each is an npm package's file.
function carriedBinaries(carrier, folder) {
    const npmFiles = new Map();
    for (const file of readdirSync(join(sourceRoot, "node_modules"), { recursive: true })) {
        const path = join(sourceRoot, "node_modules", file);
        if (/\.(so|dll)$/.test(file) && statSync(path).isFile()) npmFiles.set(sha256(path), path);
    }
    for (const file of readdirSync(folder, { recursive: true })) {
        const path = join(folder, file);
        if (!statSync(path).isFile()) continue;
        const magic = readFileSync(path).subarray(0, 4).toString("latin1");
        if (magic !== "\x7fELF" && !magic.startsWith("MZ")) continue;
        if (magic === "\x7fELF") dependedOn(folder, path);
        const hash = sha256(path);
        const from = npmFiles.get(hash);
        if (from) expect(carrier, ...origin(folder, from), `carries ${file}`);
        else if (!hashes.has(hash)) missing.push(`${carrier}: ${file}, from no part the bill names`);
    }
}

programParts("windows-program", windowsTree, "quillmere");
pageFont("windows-program", windowsTree);
programParts("linux-program", packageTree, "quillmere");
pageFont("linux-program", packageTree);
programParts("server-program", packageTree, "quillmere-server");
carriedBinaries("installer", stage);
for (const [carrier, file] of [["deb", deb], ["server-deb", serverDeb]]) {
    run("dpkg-deb", "-x", file, join(scratch, carrier));
    carriedBinaries(carrier, join(scratch, carrier));
    for (const item of run("dpkg-deb", "-f", file, "Depends").split(",")) {
        expect("deb-depends", "debian", item.trim().split(/[\s(|:]/)[0], `${basename(file)}'s Depends names it`);
    }
}

if (missing.length) {
    console.error(`the bill of materials lacks:\n  ${[...new Set(missing)].join("\n  ")}`);
    process.exit(1);
}
console.log(`${named.size} parts named; every one linked or carried is among them`);
