#!/usr/bin/env python3
"""Writes Facturae-shaped sample invoices under a DOCUMENT folder, with issue dates around the
dispatch job's cut-off for a given day (the first day of the calendar month six months before it).

    make_invoices.py DOCUMENT_FOLDER [--today YYYY-MM-DD] [--nif NIF]

Prints one line per file written: "+" for a document the job is to select, "-" for one it is not.
Used by scripts/demo and by the upload tests, which import write_invoices().
"""
import argparse
import base64
import datetime
import random
import sys
from pathlib import Path


def cut_off(today):
    """The first day of the calendar month six months before today's."""
    months = today.year * 12 + (today.month - 1) - 6
    return datetime.date(months // 12, months % 12 + 1, 1)


def facturae(number, issue_markup, nif, seed):
    """A Facturae 3.2.2 shaped invoice; `issue_markup` is the whole issue date element."""
    rng = random.Random(seed)
    signature = base64.encodebytes(bytes(rng.getrandbits(8) for _ in range(3072))).decode()
    amount = rng.randint(100, 99999) / 100
    tax = round(amount * 0.21, 2)
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<fe:Facturae xmlns:ds="http://www.w3.org/2000/09/xmldsig#" xmlns:fe="http://www.facturae.gob.es/formato/Versiones/Facturaev3_2_2.xml">
  <FileHeader>
    <SchemaVersion>3.2.2</SchemaVersion>
    <Modality>I</Modality>
    <InvoiceIssuerType>EM</InvoiceIssuerType>
    <Batch>
      <BatchIdentifier>{nif}{number}</BatchIdentifier>
      <InvoicesCount>1</InvoicesCount>
      <TotalInvoicesAmount><TotalAmount>{amount + tax:.2f}</TotalAmount></TotalInvoicesAmount>
      <TotalOutstandingAmount><TotalAmount>{amount + tax:.2f}</TotalAmount></TotalOutstandingAmount>
      <TotalExecutableAmount><TotalAmount>{amount + tax:.2f}</TotalAmount></TotalExecutableAmount>
      <InvoiceCurrencyCode>EUR</InvoiceCurrencyCode>
    </Batch>
  </FileHeader>
  <Parties>
    <SellerParty>
      <TaxIdentification>
        <PersonTypeCode>J</PersonTypeCode>
        <ResidenceTypeCode>R</ResidenceTypeCode>
        <TaxIdentificationNumber>{nif}</TaxIdentificationNumber>
      </TaxIdentification>
      <LegalEntity>
        <CorporateName>Fusteria i Fa\u00e7anes del Ripoll\u00e8s SL</CorporateName>
        <AddressInSpain><Address>Carrer Major 12</Address><PostCode>17500</PostCode><Town>Ripoll</Town><Province>Girona</Province><CountryCode>ESP</CountryCode></AddressInSpain>
      </LegalEntity>
    </SellerParty>
    <BuyerParty>
      <TaxIdentification>
        <PersonTypeCode>J</PersonTypeCode>
        <ResidenceTypeCode>R</ResidenceTypeCode>
        <TaxIdentificationNumber>A08000143</TaxIdentificationNumber>
      </TaxIdentification>
      <LegalEntity>
        <CorporateName>Construccions Vallesanes SA</CorporateName>
        <AddressInSpain><Address>Rambla 3</Address><PostCode>08401</PostCode><Town>Granollers</Town><Province>Barcelona</Province><CountryCode>ESP</CountryCode></AddressInSpain>
      </LegalEntity>
    </BuyerParty>
  </Parties>
  <Invoices>
    <Invoice>
      <InvoiceHeader>
        <InvoiceNumber>{number}</InvoiceNumber>
        <InvoiceSeriesCode>A</InvoiceSeriesCode>
        <InvoiceDocumentType>FC</InvoiceDocumentType>
        <InvoiceClass>OO</InvoiceClass>
      </InvoiceHeader>
      <InvoiceIssueData>
        {issue_markup}
        <InvoiceCurrencyCode>EUR</InvoiceCurrencyCode>
        <TaxCurrencyCode>EUR</TaxCurrencyCode>
        <LanguageName>ca</LanguageName>
      </InvoiceIssueData>
      <TaxesOutputs>
        <Tax><TaxTypeCode>01</TaxTypeCode><TaxRate>21.00</TaxRate><TaxableBase><TotalAmount>{amount:.2f}</TotalAmount></TaxableBase><TaxAmount><TotalAmount>{tax:.2f}</TotalAmount></TaxAmount></Tax>
      </TaxesOutputs>
      <InvoiceTotals>
        <TotalGrossAmount>{amount:.2f}</TotalGrossAmount>
        <TotalGrossAmountBeforeTaxes>{amount:.2f}</TotalGrossAmountBeforeTaxes>
        <TotalTaxOutputs>{tax:.2f}</TotalTaxOutputs>
        <TotalTaxesWithheld>0.00</TotalTaxesWithheld>
        <InvoiceTotal>{amount + tax:.2f}</InvoiceTotal>
        <TotalOutstandingAmount>{amount + tax:.2f}</TotalOutstandingAmount>
        <TotalExecutableAmount>{amount + tax:.2f}</TotalExecutableAmount>
      </InvoiceTotals>
      <Items>
        <InvoiceLine><ItemDescription>Porta de roure</ItemDescription><Quantity>1</Quantity><UnitPriceWithoutTax>{amount:.2f}</UnitPriceWithoutTax><TotalCost>{amount:.2f}</TotalCost><GrossAmount>{amount:.2f}</GrossAmount></InvoiceLine>
      </Items>
    </Invoice>
  </Invoices>
  <ds:Signature Id="Signature-{number}">
    <ds:SignedInfo><ds:CanonicalizationMethod Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/><ds:SignatureMethod Algorithm="http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"/></ds:SignedInfo>
    <ds:SignatureValue>
{signature}    </ds:SignatureValue>
  </ds:Signature>
</fe:Facturae>
"""


def plan(today):
    """(path below DOCUMENT, issue date markup, encoding, selected) for each sample file."""
    c = cut_off(today)
    day_before = c - datetime.timedelta(days=1)
    within = c + datetime.timedelta(days=45)
    old = c - datetime.timedelta(days=200)

    def issue(d):
        return f"<IssueDate>{d.isoformat()}</IssueDate>"

    return [
        ("2025/FAC-A-0001.XML", issue(c), "utf-8", True),  # on the cut-off itself
        ("2025/FAC-A-0002.XML", issue(today), "utf-8", True),
        ("2025/fac-a-0003.xml", issue(within), "utf-8", True),  # any case of the extension
        ("Fa\u00e7anes/FAC-B-0001.XML", issue(within), "utf-8", True),  # a name outside ASCII
        ("2024/FAC-A-0099.XML", issue(day_before), "utf-8", False),  # a day before the cut-off
        ("2024/FAC-A-0042.XML", issue(old), "utf-8", False),
        ("UBL/UBL-0001.XML", f"<cbc:IssueDate>{today.isoformat()}</cbc:IssueDate>", "utf-8", False),
        ("2025/FAC-C-0001.XML", issue(today), "utf-16", False),  # two bytes a character
    ]


def write_invoices(document_dir, today=None, nif="B12345678"):
    """Writes the sample below `document_dir`; returns [(relative path, selected)]."""
    today = today or datetime.date.today()
    document_dir = Path(document_dir)
    written = []
    for seed, (relative, markup, encoding, selected) in enumerate(plan(today)):
        path = document_dir / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        text = facturae(Path(relative).stem, markup, nif, seed)
        if encoding == "utf-16":
            text = text.replace('encoding="UTF-8"', 'encoding="UTF-16"')
        path.write_bytes(text.encode(encoding))
        written.append((relative, selected))
    # Not a document: the listing looks at XML files only.
    (document_dir / "2025" / "FAC-A-0002.PDF").write_bytes(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    return written


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("document_dir")
    parser.add_argument("--today", type=datetime.date.fromisoformat, default=datetime.date.today())
    parser.add_argument("--nif", default="B12345678")
    args = parser.parse_args()
    for relative, selected in write_invoices(args.document_dir, args.today, args.nif):
        print(("+ " if selected else "- ") + relative)
    return 0


if __name__ == "__main__":
    sys.exit(main())
