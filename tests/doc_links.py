#!/usr/bin/env python3
"""Checks the relative links of a project's Markdown pages: README.md and docs/*.md.

    doc_links.py ROOT

Every relative link or image, inline ([text](target)) or defined ([name]: target), must name a
file or folder that exists, and every #anchor, of the page itself or of another Markdown page
(page.md#anchor), must name a heading of that page as GitHub makes its anchors: the heading's
text without its markup, lower-cased, every character dropped but letters, digits, spaces, '-'
and '_', each space made a '-', and '-1', '-2', ... after the second and later uses of one
anchor.  Links with a scheme (https:, mailto:) are left alone, and so is everything in code
(fenced blocks and `spans`).  Prints one line per fault, FILE:LINE: what is wrong, and exits 1
when there is any.
"""
import os
import re
import sys
import unicodedata
import urllib.parse

FENCE = re.compile(r'^ {0,3}(`{3,}|~{3,})')
HEADING = re.compile(r'^ {0,3}(#{1,6})(?:[ \t]+(.*?))?(?:[ \t]+#+)?[ \t]*$')
CODE_SPAN = re.compile(r'(`+)(.+?)(?<!`)\1(?!`)')
# [text](target) and ![alt](target); the text may hold one level of brackets (an image in a link).
INLINE = re.compile(r'!?\[(?:[^\[\]]|\[[^\[\]]*\])*\]\(\s*(<[^>]*>|[^\s()]*(?:\([^\s()]*\)[^\s()]*)*)'
                    r'(?:\s+(?:"[^"]*"|\'[^\']*\'|\([^)]*\)))?\s*\)')
DEFINITION = re.compile(r'^ {0,3}\[[^\]]+\]:\s*(<[^>]*>|\S+)')
SCHEME = re.compile(r'^[A-Za-z][A-Za-z0-9+.-]*:')


def prose_lines(text):
    """The page's lines outside fenced code blocks, as (line number, line) pairs."""
    fence = None
    for number, line in enumerate(text.split('\n'), 1):
        m = FENCE.match(line)
        if fence:
            if m and m.group(1)[0] == fence[0] and len(m.group(1)) >= len(fence) \
                    and not line[m.end():].strip():
                fence = None
            continue
        if m:
            fence = m.group(1)
            continue
        yield number, line


def slug(heading):
    """GitHub's anchor for a heading's Markdown text."""
    text = CODE_SPAN.sub(lambda m: m.group(2).strip(), heading)
    text = re.sub(r'!?\[((?:[^\[\]]|\[[^\[\]]*\])*)\]\([^)]*\)', r'\1', text)  # a link's text
    text = re.sub(r'<[^>]+>', '', text)                                       # HTML tags
    kept = ''.join(c for c in text.lower()
                   if c in ' -_' or unicodedata.category(c)[0] in 'LMN')
    return kept.replace(' ', '-')


def anchors(text):
    """Every anchor that the page's headings give it."""
    found, uses = set(), {}
    for _, line in prose_lines(text):
        m = HEADING.match(line)
        if not m:
            continue
        base = slug(m.group(2) or '')
        n = uses.get(base, 0)
        uses[base] = n + 1
        found.add(base if n == 0 else '%s-%d' % (base, n))
    return found


def links(text):
    """(line number, target) for every link and image outside code."""
    for number, line in prose_lines(text):
        line = CODE_SPAN.sub(lambda m: ' ' * len(m.group(0)), line)
        m = DEFINITION.match(line)
        if m:
            yield number, m.group(1)
            continue
        for m in INLINE.finditer(line):
            yield number, m.group(1)


def check(root):
    pages = [os.path.join(root, 'README.md')]
    docs = os.path.join(root, 'docs')
    if os.path.isdir(docs):
        pages += sorted(os.path.join(docs, f) for f in os.listdir(docs) if f.endswith('.md'))
    cache = {}

    def anchors_of(path):
        if path not in cache:
            with open(path, encoding='utf-8') as f:
                cache[path] = anchors(f.read())
        return cache[path]

    faults = []
    for page in pages:
        if not os.path.isfile(page):
            faults.append('%s: missing' % os.path.relpath(page, root))
            continue
        with open(page, encoding='utf-8') as f:
            text = f.read()
        shown = os.path.relpath(page, root)
        for number, target in links(text):
            target = target[1:-1] if target.startswith('<') else target
            if SCHEME.match(target) or target.startswith('//'):
                continue
            path, _, anchor = target.partition('#')
            path = urllib.parse.unquote(path)
            anchor = urllib.parse.unquote(anchor)
            where = '%s:%d' % (shown, number)
            if path.startswith('/'):
                faults.append('%s: %s is not relative to the page' % (where, target))
                continue
            file = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
            if not os.path.exists(file):
                faults.append('%s: %s names no file (%s)'
                              % (where, target, os.path.relpath(file, root)))
                continue
            if anchor and file.endswith('.md') and os.path.isfile(file) \
                    and anchor not in anchors_of(file):
                faults.append('%s: %s names no heading of %s'
                              % (where, target, os.path.relpath(file, root)))
    return faults


def main(argv):
    if len(argv) != 2:
        sys.exit('usage: doc_links.py ROOT')
    faults = check(argv[1])
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
