#!/usr/bin/env python3
"""The folders' layers, read from the project's includes ("folder/File.h").

    /usr/bin/python3 tools/folder_layers.py

Prints each folder with the folders it includes, layer by layer from the
bottom, and every circle between folders. Folders that must stay pure
libraries (json/, capture/) may include only themselves and platform/; an
include beyond that is named with its file. The exit status is 1 when there
is a circle or such an include.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
# A pure library and the project folders it may include besides its own.
PURE = {"json": {"platform"}, "capture": {"platform"}}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([A-Za-z0-9_]+)/', re.MULTILINE)
SOURCES = {".cpp", ".h", ".in"}


def includes():
    """(folder, included folder, file) for every include of another folder."""
    folders = {p.name for p in ROOT.iterdir() if p.is_dir() and not p.name.startswith(".") and p.name != "build"}
    for folder in sorted(folders):
        for path in sorted((ROOT / folder).rglob("*")):
            if path.suffix not in SOURCES or not path.is_file():
                continue
            for match in INCLUDE.finditer(path.read_text(errors="replace")):
                target = match.group(1)
                if target in folders and target != folder:
                    yield folder, target, path.relative_to(ROOT)


def circles(graph):
    """The strongly connected components of more than one folder (Tarjan)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for other in sorted(graph[node]):
            if other not in index:
                visit(other)
                low[node] = min(low[node], low[other])
            elif other in on_stack:
                low[node] = min(low[node], index[other])
        if low[node] == index[node]:
            component = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                component.append(member)
                if member == node:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    for node in sorted(graph):
        if node not in index:
            visit(node)
    return found


def main():
    graph, problems = {}, []
    for folder, target, path in includes():
        graph.setdefault(folder, set()).add(target)
        graph.setdefault(target, set())
        if folder in PURE and target not in PURE[folder]:
            problems.append(f"{path} includes {target}/")
    for folder in PURE:
        graph.setdefault(folder, set())
    found = circles(graph)
    if not found:
        layer = {}

        def depth(node):
            if node not in layer:
                layer[node] = 1 + max((depth(other) for other in graph[node]), default=0)
            return layer[node]

        for node in graph:
            depth(node)
        for level in range(1, max(layer.values()) + 1):
            row = [f"{n}/ -> {', '.join(sorted(graph[n])) or '-'}" for n in sorted(graph) if layer[n] == level]
            print(f"layer {level}: " + "; ".join(row))
    for component in found:
        problems.append("circle between " + ", ".join(f"{c}/" for c in component))
    for problem in problems:
        print(problem)
    print("no circle between folders" if not found else f"{len(found)} circle(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
