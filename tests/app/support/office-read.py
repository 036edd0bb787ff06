#!/usr/bin/python3
"""Reads a built Office file back with readers independent of the builders.

Usage: office-read.py FILE. Checks that every XML part of the package is
well-formed, then prints JSON: for xlsx what openpyxl reads, for docx what
python-docx reads, for pptx the slides' text read from their XML.
"""
import json
import re
import sys
import zipfile
import xml.etree.ElementTree as ET

A = '{http://schemas.openxmlformats.org/drawingml/2006/main}'
P = '{http://schemas.openxmlformats.org/presentationml/2006/main}'


def check_parts(path):
    parts = []
    with zipfile.ZipFile(path) as z:
        for name in z.namelist():
            if name.endswith('.xml') or name.endswith('.rels'):
                ET.fromstring(z.read(name))  # raises on a malformed part
                parts.append(name)
    return parts


def read_xlsx(path):
    import openpyxl
    wb = openpyxl.load_workbook(path)
    sheets = []
    for ws in wb.worksheets:
        rows = [[c.value for c in row] for row in ws.iter_rows()]
        head = [
            {'bold': bool(c.font and c.font.b), 'fill': c.fill.fgColor.rgb if c.fill and c.fill.fill_type == 'solid' else None}
            for c in (next(ws.iter_rows(max_row=1)) if ws.max_row >= 1 and rows else [])
        ]
        widths = {k: v.width for k, v in ws.column_dimensions.items() if v.width}
        sheets.append({'name': ws.title, 'rows': rows, 'freeze': ws.freeze_panes, 'head': head, 'widths': widths})
    return {'sheets': sheets}


def run_info(r):
    return {'text': r.text, 'bold': bool(r.bold), 'italic': bool(r.italic), 'font': r.font.name}


def read_docx(path):
    import docx
    import docx.table
    import docx.text.paragraph
    d = docx.Document(path)
    body = []
    for child in d.element.body.iterchildren():
        tag = child.tag.split('}')[1]
        if tag == 'p':
            p = docx.text.paragraph.Paragraph(child, d)
            body.append({'type': 'p', 'style': p.style.name if p.style is not None else None, 'text': p.text,
                         'runs': [run_info(r) for r in p.runs]})
        elif tag == 'tbl':
            t = docx.table.Table(child, d)
            body.append({'type': 'table', 'rows': [[c.text for c in row.cells] for row in t.rows],
                         'bold': [[all(r.bold for p in c.paragraphs for r in p.runs) for c in row.cells] for row in t.rows]})
    return {'body': body}


def texts(el):
    """The text of each paragraph under el, in order."""
    return [''.join(t.text or '' for t in p.iter(A + 't')) for p in el.iter(A + 'p')]


def read_pptx(path):
    slides = []
    with zipfile.ZipFile(path) as z:
        names = sorted((n for n in z.namelist() if re.fullmatch(r'ppt/slides/slide\d+\.xml', n)),
                       key=lambda n: int(re.search(r'(\d+)', n.rsplit('/', 1)[1]).group(1)))
        for name in names:
            root = ET.fromstring(z.read(name))
            shapes = []
            for sp in root.iter():
                if sp.tag in (P + 'sp', P + 'graphicFrame'):
                    shapes.append(texts(sp))
            rels = z.read(name.replace('slides/', 'slides/_rels/') + '.rels').decode()
            notes = []
            m = re.search(r'Target="\.\./notesSlides/(notesSlide\d+\.xml)"', rels)
            if m:
                nroot = ET.fromstring(z.read('ppt/notesSlides/' + m.group(1)))
                notes = [t for sp in nroot.iter(P + 'sp') for t in texts(sp) if t]
            slides.append({'shapes': [s for s in shapes if any(s)], 'notes': notes})
    return {'slides': slides}


def main():
    path = sys.argv[1]
    parts = check_parts(path)
    kind = path.rsplit('.', 1)[1]
    out = {'xlsx': read_xlsx, 'docx': read_docx, 'pptx': read_pptx}[kind](path)
    out['parts'] = len(parts)
    json.dump(out, sys.stdout, ensure_ascii=False, default=str)


if __name__ == '__main__':
    main()
