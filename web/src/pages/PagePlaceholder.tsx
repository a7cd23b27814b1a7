/** A page whose content comes later: its heading only. */
export function PagePlaceholder({ title }: { title: string }) {
  return <h1 className="text-3xl font-bold tracking-tight">{title}</h1>;
}
