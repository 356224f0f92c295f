#!/usr/bin/env python3
"""Runs doc_links.py on the pages of FIXTURE: it must fail, reporting each line that ends in
"<!-- broken -->" and no other.

    doc_links_test.py CHECKER FIXTURE
"""
import os
import re
import subprocess
import sys

checker, fixture = sys.argv[1:3]
expected = set()
for page in ['README.md'] + ['docs/' + f for f in sorted(os.listdir(os.path.join(fixture, 'docs')))
                             if f.endswith('.md')]:
    with open(os.path.join(fixture, page), encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            if line.rstrip().endswith('<!-- broken -->'):
                expected.add('%s:%d' % (page, number))
run = subprocess.run([sys.executable, checker, fixture], capture_output=True, text=True)
print(run.stdout, end='')
reported = {m.group(1) for m in re.finditer(r'^(\S+:\d+): ', run.stdout, re.M)}
faults = ['not reported: ' + w for w in sorted(expected - reported)]
faults += ['reported, but not broken: ' + w for w in sorted(reported - expected)]
if run.returncode != 1:
    faults.append('exit status %d, not 1' % run.returncode)
for fault in faults:
    print(fault)
sys.exit(1 if faults else 0)
