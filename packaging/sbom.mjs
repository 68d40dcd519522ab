// Writes the bill of materials of a release (CycloneDX 1.5 JSON): each released file with its
// SHA-256, the parts it carries (from components.tsv) with the versions installed here and their
// origin, and for the Debian packages (the client's and the server's) the packages they depend on.
//   node sbom.mjs TABLE NODE_MODULES VERSION OUT.json INSTALLER WINDOWS_PROGRAM DEB SERVER_DEB
import { createHash } from "node:crypto";
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync, renameSync } from "node:fs";
import { basename, join } from "node:path";
import { fileURLToPath } from "node:url";
import { readParts } from "./components.mjs";

const [table, nodeModules, version, out, installer, windowsProgram, deb, serverDeb] = process.argv.slice(2);
const sourceRoot = fileURLToPath(new URL("..", import.meta.url));
const run = (program, ...args) => execFileSync(program, args, { encoding: "utf8", maxBuffer: 1 << 30 });
const sha256 = (bytes) => [{ alg: "SHA-256", content: createHash("sha256").update(bytes).digest("hex") }];

function debianPackage(name) {
    const lines = run("dpkg-query", "-W", "-f=${Architecture} ${Version}\\n", name).trim().split("\n");
    const [arch, installed] = (lines.find((l) => l.startsWith("amd64 ")) ?? lines[0]).split(" ");
    return {
        version: installed,
        purl: `pkg:deb/debian/${encodeURIComponent(name)}@${encodeURIComponent(installed)}?arch=${arch}`,
        origin: `Debian package ${name}`,
    };
}

function npmPackage(name) {
    const lock = JSON.parse(readFileSync(join(nodeModules, "..", "package-lock.json"), "utf8"));
    const pinned = lock.packages[`node_modules/${name}`];
    const installed = JSON.parse(readFileSync(join(nodeModules, name, "package.json"), "utf8")).version;
    if (!pinned || pinned.version !== installed) {
        throw new Error(`npm package ${name}: installed ${installed}, not as package-lock.json pins it`);
    }
    const [alg, digest] = pinned.integrity.split("-");
    return {
        version: installed,
        purl: `pkg:npm/${encodeURIComponent(name)}@${installed}`,
        origin: `npm package ${name}`,
        hashes: [{ alg: alg.toUpperCase().replace("SHA", "SHA-"), content: Buffer.from(digest, "base64").toString("hex") }],
        externalReferences: [{ type: "distribution", url: pinned.resolved }],
    };
}

// A file kept in the repository, as its ORIGIN records it: the Debian package it was taken from,
// at that version, the file's own hash, and what was changed in it with the hash it had there.
function vendoredPart(name) {
    const fields = new Map(readFileSync(join(sourceRoot, "third_party", name, "ORIGIN"), "utf8")
        .split("\n").filter((l) => l && !l.startsWith("#")).map((l) => l.split("\t")));
    const from = fields.get("package"), version = fields.get("version");
    const purl = `pkg:deb/debian/${encodeURIComponent(from)}@${encodeURIComponent(version)}?arch=all`;
    const changed = fields.get("changed");
    return {
        version,
        purl,
        origin: `${fields.get("file")}, from Debian package ${from}, kept in third_party/${name}`,
        hashes: [{ alg: "SHA-256", content: fields.get("sha256") }],
        ...(changed && {
            pedigree: {
                ancestors: [{ type: "file", name: fields.get("file"), version, purl,
                              hashes: [{ alg: "SHA-256", content: fields.get("upstream-sha256") }] }],
                notes: changed,
            },
        }),
    };
}

function part(carrier, origin, name, title, licence) {
    const found = origin === "npm" ? npmPackage(name) : origin === "vendored" ? vendoredPart(name)
        : debianPackage(name);
    const { origin: said, ...rest } = found;
    return {
        type: "library", "bom-ref": `${carrier}/${origin}/${name}`, name: title, ...rest,
        licenses: [{ expression: licence }],
        properties: [{ name: "quillmere:origin", value: said }],
    };
}

const parts = readParts(table);
function carried(carrier) {
    return parts.filter((p) => p.carrier === carrier)
        .map((p) => part(carrier, p.origin, p.package, p.name, p.licence));
}

// The licence a Debian package states for its files as a whole, when its copyright file says so
// in the machine-readable form; otherwise the file is named.
function debianLicence(name) {
    const text = readFileSync(`/usr/share/doc/${name}/copyright`, "utf8");
    const whole = text.split(/\n\s*\n/).find((stanza) => /^Files:\s*\*\s*$/m.test(stanza));
    const licence = whole?.match(/^License:\s*(\S.*)$/m)?.[1];
    return licence ? { name: licence } : { name: `see /usr/share/doc/${name}/copyright` };
}

// What the package's Depends names, each alternative installed here.
function dependencies(control) {
    const field = control.match(/^Depends:\s*(.*)$/m)[1];
    const installed = (name) => { try { return debianPackage(name); } catch { return null; } };
    return field.split(/[,|]/).map((item) => item.trim().split(/[\s(:]/)[0])
        .filter((name) => installed(name))
        .map((name) => {
            const { origin, ...found } = installed(name);
            return {
                type: "library", "bom-ref": `deb-depends/debian/${name}`, name, ...found, scope: "required",
                licenses: [{ license: debianLicence(name) }],
                properties: [{ name: "quillmere:origin", value: origin }],
            };
        });
}

const fileOf = (path, type, parts) => ({
    type, "bom-ref": basename(path), name: basename(path), version, hashes: sha256(readFileSync(path)),
    components: parts,
});
const debFile = (package_, path) => execFileSync("sh", ["-c", 'dpkg-deb --fsys-tarfile "$0" | tar -xO "$1"', package_,
                                                      `./${path}`], { maxBuffer: 1 << 30 });
const debProgram = debFile(deb, "usr/lib/quillmere/quillmere");
// The tunnel helper is ours too: built from this tree, carried beside the program.
const debHelper = debFile(deb, "usr/lib/quillmere/quillmere-tunnel-helper");
const serverProgram = debFile(serverDeb, "usr/sbin/quillmere-server");
const depends = dependencies(run("dpkg-deb", "-f", deb));
const serverDepends = dependencies(run("dpkg-deb", "-f", serverDeb));
const allDepends = [...new Map([...depends, ...serverDepends].map((d) => [d["bom-ref"], d])).values()];
const epoch = Number(run(new URL("source_date.sh", import.meta.url).pathname).trim());

const bom = {
    bomFormat: "CycloneDX",
    specVersion: "1.5",
    version: 1,
    metadata: {
        timestamp: new Date(epoch * 1000).toISOString().replace(/\.000Z$/, "Z"),
        component: { type: "application", "bom-ref": "quillmere", name: "Quillmere", version },
    },
    components: [
        fileOf(installer, "file", [fileOf(windowsProgram, "application", carried("windows-program")),
                                   ...carried("installer")]),
        fileOf(deb, "file", [{ type: "application", "bom-ref": "quillmere-linux-program",
                               name: "/usr/lib/quillmere/quillmere", version, hashes: sha256(debProgram),
                               components: carried("linux-program") },
                             { type: "application", "bom-ref": "quillmere-tunnel-helper",
                               name: "/usr/lib/quillmere/quillmere-tunnel-helper", version,
                               hashes: sha256(debHelper) },
                             ...carried("deb")]),
        fileOf(serverDeb, "file", [{ type: "application", "bom-ref": "quillmere-server-program",
                                     name: "/usr/sbin/quillmere-server", version, hashes: sha256(serverProgram),
                                     components: carried("server-program") }]),
        ...allDepends,
    ],
    dependencies: [{ ref: basename(deb), dependsOn: depends.map((d) => d["bom-ref"]) },
                   { ref: basename(serverDeb), dependsOn: serverDepends.map((d) => d["bom-ref"]) }],
};
writeFileSync(`${out}.partial`, `${JSON.stringify(bom, null, 2)}\n`);
renameSync(`${out}.partial`, out);
