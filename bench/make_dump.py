#!/usr/bin/env python3
"""Writes a one-database dump of about SIZE MiB in mysqldump's shape to standard output: a table
with extended INSERT lines of about 1 MiB, strings of hex text (compresses about 2:1)."""
import os
import sys

size = int(sys.argv[1]) * 1024 * 1024
out = sys.stdout.buffer
out.write(b"-- MariaDB dump 10.19  Distrib 10.11.19-MariaDB\n"
          b"/*!40101 SET NAMES utf8mb4 */;\n"
          b"DROP TABLE IF EXISTS `rows`;\n"
          b"CREATE TABLE `rows` (`id` int NOT NULL, `a` varchar(200), `b` text, `n` double,"
          b" PRIMARY KEY (`id`)) ENGINE=InnoDB;\n"
          b"LOCK TABLES `rows` WRITE;\n")
written = 0
row_id = 0
while written < size:
    data = os.urandom(400 * 1300).hex().encode()
    rows = []
    for i in range(1300):
        row_id += 1
        chunk = data[i * 800:(i + 1) * 800]
        rows.append(b"(%d,'%s','%s',%d.5)" % (row_id, chunk[:200], chunk[200:], row_id))
    line = b"INSERT INTO `rows` VALUES " + b",".join(rows) + b";\n"
    out.write(line)
    written += len(line)
out.write(b"UNLOCK TABLES;\n")
# The line mysqldump ends a complete dump with: without it a restore or verification refuses the
# file as cut short.
out.write(b"-- Dump completed on 2026-01-01  0:00:00\n")
