# Sourced by the packaging scripts: the same bytes whoever builds, wherever and whenever. Every
# date is the commit's; files are made with one umask, text is read in one locale and time zone.
umask 022
export LC_ALL=C TZ=UTC
SOURCE_DATE_EPOCH=$("$(dirname "${BASH_SOURCE[0]}")/source_date.sh")
export SOURCE_DATE_EPOCH
